#include "app/mainform.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QToolButton>
#include <QUndoStack>
#include <cmath>

#include "app/about.h"
#include "app/fonts.h"
#include "app/mainthread.h"
#include "hexfile/hexload.h"
#include "image/celltext.h"
#include "link/delays.h"
#include "link/probe.h"
#include "resources/icons.h"

using namespace tornivel;

TMainForm* MainForm = nullptr;
const QEvent::Type TMainForm::TickEventType = static_cast<QEvent::Type>(QEvent::registerEventType());
std::function<void(const QString&)> exceptionDisplayHook;

namespace
{

// The VCL's named colours.
const QColor clLime(0x00, 0xFF, 0x00), clGreen(0x00, 0x80, 0x00), clAqua(0x00, 0xFF, 0xFF),
    clBlue(0x00, 0x00, 0xFF), clOlive(0x80, 0x80, 0x00), clMaroon(0x80, 0x00, 0x00);

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

class GridAdapter : public EditableGrid
{
  public:
    explicit GridAdapter(TStringGrid& g) : m_g(g) {}
    bool editorMode() const override { return m_g.EditorMode(); }
    std::string cellText(int col, int row) const override { return m_g.Cells(col, row).toStdString(); }
    void setCellText(int col, int row, const std::string& text) override { m_g.setCells(col, row, qs(text)); }

  private:
    TStringGrid& m_g;
};

QLabel* sunkenText(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    return l;
}

} // namespace

QString shown(const std::string& text)
{
    const PatternedText p = patternOf(text);
    const QString pattern = QCoreApplication::translate("tornivel", p.pattern.c_str());
    return qs(fillIn(pattern.toStdString(), p.values));
}

QString exceptionDisplayText(const QString& message)
{
    if (!message.isEmpty() && message.back() > QChar('.')) return message + ".";
    return message;
}

void showException(const QString& message)
{
    const QString text = exceptionDisplayText(message);
    if (exceptionDisplayHook) {
        exceptionDisplayHook(text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QCoreApplication::translate("TMainForm", "Tornivel"), text,
                    QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

TMainForm::TMainForm(SerialSystem& serial, QWidget* parent) : QMainWindow(parent)
{
    MainForm = this;
    // 1. The window and its components. Timer1 runs; its first event waits for the event loop.
    buildLayout();
    buildActions();
    buildFileExtras();
    buildChipMenu();
    buildWorkbench();
    buildDifferences();
    buildPortMenu();
    buildRegions(); // and Device > Production
    buildEditing();
    // 2. The cell-edit records start empty (their constructors). 3. The delays.
    calibrateDelays();
    // 4. The serial line, released with the window.
    m_comm = std::make_unique<TComm>(serial);
    CommPort = m_comm.get();
    m_engine = std::make_unique<OperationEngine>(*this, *m_comm);
    m_engine->options.allDifferences = true; // a verify lists them all (View > Differences)
    // 5. The programmer.
    FindProgrammer();
    // 6. The grids.
    SetUpGrids();
    // 7. Idle. 8. The worker.
    m_engine->Mode = ModeIdle;
    Worker = std::make_unique<TMainThread>(this);
    Worker->start(QThread::NormalPriority);
    // The part chosen last time, then 9. a blank image.
    if (const Part* saved = findPart(setting("chip").toString().toStdString()))
        if (saved != m_part) setPart(*saved);
    executeNewFile(); // nothing to ask about yet
}

TMainForm::~TMainForm()
{
    // What is made of the window signals as it is taken down, when this is a TMainForm no longer:
    // the focus moves, the undo steps go.
    disconnect(m_focusFollower);
    if (EditHistory) EditHistory->disconnect(this);
    stopWorker();
    m_engine.reset();
    CommPort = nullptr;
    m_comm.reset(); // DTR and RTS off, port closed
    if (MainForm == this) MainForm = nullptr;
}

void TMainForm::stopWorker()
{
    if (m_workerStopped) return;
    m_workerStopped = true;
    if (Worker) Worker->stop();
}

void TMainForm::showEvent(QShowEvent* e)
{
    QMainWindow::showEvent(e);
    if (m_shown) return;
    m_shown = true;
    centreOnScreen();
    GroupBox1->setFocus(); // the control that has the focus at first
}

// Centred on the screen when first shown, frame and all. A window manager may add its frame only
// once the window is up: the first activation centres it again with the frame it then has.
void TMainForm::centreOnScreen()
{
    QScreen* s = screen();
    if (!s) return;
    const QPoint off = s->availableGeometry().center() - frameGeometry().center();
    if (!off.isNull()) move(pos() + off);
}

void TMainForm::closeEvent(QCloseEvent* e)
{
    // Unsaved edits are asked about while idle; during an operation the window closes at once.
    if (!m_workerStopped && !discardConfirmed()) {
        e->ignore();
        return;
    }
    stopWorker();
    QMainWindow::closeEvent(e);
}

bool TMainForm::event(QEvent* e)
{
    if (e->type() == TickEventType) {
        if (!m_workerStopped) {
            const bool wasRunning = m_engine->Mode != ModeIdle;
            guarded([this] { Tick(); });
            const bool idle = m_engine->Mode == ModeIdle;
            if (Worker) Worker->tickDone(idle);
            if (wasRunning && idle) {
                afterOperation();
                operationEndedInWorkbench();
                emit operationEnded();
            }
        }
        return true;
    }
    if (e->type() == QEvent::UpdateRequest && paintWaitsForFrame()) return true;
    if (e->type() == QEvent::WindowActivate && m_centring) {
        m_centring = false;
        centreOnScreen();
    }
    return QMainWindow::event(e);
}

void TMainForm::wakeWorker()
{
    if (Worker && !m_workerStopped) Worker->wake();
}

bool TMainForm::paintWaitsForFrame()
{
    // The paints a 60 Hz screen can show: one a frame of 16.7 ms.
    constexpr qint64 kOperationFrameMs = 16;
    const qint64 since = m_lastPaint.isValid() ? m_lastPaint.elapsed() : kOperationFrameMs;
    if (!m_engine || m_engine->Mode == ModeIdle || since >= kOperationFrameMs) {
        m_lastPaint.start();
        return false;
    }
    // The request is dropped: what is to be painted stays marked, and the window asks for no
    // other paint until the one posted at the frame's end has run.
    if (!m_frameTimer->isActive()) m_frameTimer->start(static_cast<int>(kOperationFrameMs - since));
    return true;
}

// ---- layout

void TMainForm::buildLayout()
{
    QWidget* client = buildWindow();
    buildToolBar(client);
    buildGrids(client);
    buildStatusBar(client);
    buildControlGroup(client);
    setTabOrders();
    connectGridEvents();

    m_frameTimer = new QTimer(this);
    m_frameTimer->setSingleShot(true);
    m_frameTimer->setTimerType(Qt::PreciseTimer); // a coarse one may end the frame early
    connect(m_frameTimer, &QTimer::timeout, this, [this] {
        QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
    });
    Timer1 = new QTimer(this);
    Timer1->setInterval(100);
    connect(Timer1, &QTimer::timeout, this, [this] { guarded([this] { Timer1Timer(); }); });
    Timer1->start();
}

// The window itself and its client area, on which everything else is placed.
QWidget* TMainForm::buildWindow()
{
    setWindowTitle("Tornivel");
    setWindowIcon(icons::applicationIcon());
    setFont(pixelFont(kMsSansSerif, 10));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0)); // button face
    setPalette(pal);

    auto* client = new QWidget(this);
    client->setFixedSize(612, 414);
    setCentralWidget(client);
    return client;
}

void TMainForm::buildToolBar(QWidget* client)
{
    ToolBar1 = new QToolBar(client);
    ToolBar1->setGeometry(0, 0, 612, 29);
    ToolBar1->setIconSize(QSize(16, 16));
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setStyleSheet(
        "QToolBar { border-top: 1px solid #a0a0a0; border-bottom: 1px solid #a0a0a0; spacing: 0px; }"
        "QToolButton { min-width: 21px; max-width: 21px; }"
        "QToolBar::separator { width: 8px; }");
}

// The three memory tables.
void TMainForm::buildGrids(QWidget* client)
{
    CodeGrid = new TStringGrid(9, 128, clLime, clGreen, client);
    CodeGrid->setGeometry(0, 48, 337, 345);
    CodeGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    CodeGrid->verticalScrollBar()->setTracking(true); // thumb tracking
    CodeGrid->setColWidth(0, 37);
    for (int c = 1; c <= 8; ++c)
        CodeGrid->setColWidth(c, 34);
    for (int r = 0; r < 128; ++r)
        CodeGrid->setRowHeightAt(r, 16);

    EpromGrid = new TStringGrid(9, 8, clAqua, clBlue, client);
    EpromGrid->setGeometry(344, 48, 265, 140);
    EpromGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    EpromGrid->setColWidth(0, 36);
    for (int c = 1; c <= 8; ++c)
        EpromGrid->setColWidth(c, 27);
    for (int r = 0; r < 8; ++r)
        EpromGrid->setRowHeightAt(r, 16);

    IdentGrid = new TStringGrid(5, 1, clOlive, clMaroon, client);
    IdentGrid->setGeometry(344, 208, 265, 21);
    IdentGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const int identWidths[] = {36, 56, 55, 53, 56};
    for (int c = 0; c < 5; ++c)
        IdentGrid->setColWidth(c, identWidths[c]);
    IdentGrid->setRowHeightAt(0, 16);
}

void TMainForm::buildStatusBar(QWidget* client)
{
    StatusBar1 = new QStatusBar(client);
    StatusBar1->setGeometry(0, 395, 612, 19);
    StatusBar1->setSizeGripEnabled(false);
    StatusPanel[0] = new QLabel(StatusBar1);
    StatusPanel[0]->setFixedWidth(75);
    StatusPanel[1] = new QLabel(" ", StatusBar1);
    StatusPanel[1]->setFixedWidth(200);
    StatusPanel[1]->setMinimumWidth(200);
    for (QLabel* l : StatusPanel) {
        l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        StatusBar1->addWidget(l);
    }
    StatusPanel[1]->setMaximumWidth(QWIDGETSIZE_MAX);
}

// The labels over the tables and the CONTROL group with the configuration word's controls.
void TMainForm::buildControlGroup(QWidget* client)
{
    const QFont labelFont = pixelFont(kArial, 12, true);
    GroupBox1 = new QGroupBox(tr("CONTROL"), client);
    // The group box itself takes the first focus: without a focus policy of its own Qt would pass
    // it on to the checked radio button, and an arrow key would change the oscillator.
    GroupBox1->setFocusPolicy(Qt::ClickFocus);
    GroupBox1->setGeometry(344, 232, 265, 161);
    GroupBox1->setFont(labelFont);

    Label1 = new QLabel(client);
    Label1->setGeometry(8, 32, 111, 15);
    Label1->setBuddy(CodeGrid);
    Label2 = new QLabel(client);
    Label2->setGeometry(352, 32, 130, 17);
    Label2->setBuddy(EpromGrid);
    Label3 = new QLabel(tr("IDENTIFICATION"), client);
    Label3->move(352, 192);
    for (QLabel* l : {Label1, Label2, Label3})
        l->setFont(labelFont);
    Label3->adjustSize();

    const QFont inner = pixelFont(kMsSansSerif, 12);
    StaticText1 = sunkenText(tr(" Oscilator: "), GroupBox1);
    StaticText1->setGeometry(40, 32, 54, 17);
    RadioButton1 = new QRadioButton(tr("LP"), GroupBox1);
    RadioButton1->setGeometry(56, 56, 46, 13);
    RadioButton2 = new QRadioButton(tr("XT"), GroupBox1);
    RadioButton2->setGeometry(56, 80, 46, 17);
    RadioButton3 = new QRadioButton(tr("HS"), GroupBox1);
    RadioButton3->setGeometry(56, 104, 46, 13);
    RadioButton4 = new QRadioButton(tr("RC"), GroupBox1);
    RadioButton4->setGeometry(56, 128, 46, 14);
    StaticText2 = sunkenText(tr(" Programming mode: "), GroupBox1);
    StaticText2->setGeometry(128, 32, 103, 17);
    CheckBox1 = new QCheckBox(tr("WATCH DOG"), GroupBox1);
    CheckBox1->setGeometry(136, 56, 85, 13);
    CheckBox2 = new QCheckBox(tr("PUT"), GroupBox1);
    CheckBox2->setGeometry(136, 80, 79, 14);
    CheckBox3 = new QCheckBox(tr("PROTECT"), GroupBox1);
    CheckBox3->setGeometry(136, 104, 79, 13);
    for (QWidget* w :
         std::initializer_list<QWidget*>{StaticText1, RadioButton1, RadioButton2, RadioButton3, RadioButton4,
                                         StaticText2, CheckBox1, CheckBox2, CheckBox3}) {
        w->setFont(inner);
        // Linux styles draw larger indicators than the layout's 13-pixel rows: let each control
        // grow to fit its text, never shrink below its place.
        const QSize hint = w->sizeHint();
        w->resize(std::max(w->width(), hint.width()), std::max(w->height(), std::min(hint.height(), 17)));
    }
    StaticText1->adjustSize();
    StaticText2->adjustSize();
    StaticText1->resize(std::max(StaticText1->width(), 54), 17);
    StaticText2->resize(std::max(StaticText2->width(), 103), 17);
}

void TMainForm::setTabOrders()
{
    // Tab order: CodeGrid, EpromGrid, IdentGrid, GroupBox1 (LP .. PROTECT).
    setTabOrder(CodeGrid, EpromGrid);
    setTabOrder(EpromGrid, IdentGrid);
    setTabOrder(IdentGrid, RadioButton1);
    setTabOrder(RadioButton1, RadioButton2);
    setTabOrder(RadioButton2, RadioButton3);
    setTabOrder(RadioButton3, RadioButton4);
    setTabOrder(RadioButton4, CheckBox1);
    setTabOrder(CheckBox1, CheckBox2);
    setTabOrder(CheckBox2, CheckBox3);
}

// The grids' events: the address labels, the edit records and the edit check.
void TMainForm::connectGridEvents()
{
    CodeGrid->OnSelectCell = [this](TStringGrid*, int col, int row, bool&) {
        Label1->setText(shown(codeAddressLabel(8 * row + col - 1)));
    };
    EpromGrid->OnSelectCell = [this](TStringGrid*, int col, int row, bool&) {
        Label2->setText(shown(eepromAddressLabel(8 * row + col - 1)));
    };
    CodeGrid->OnGetEditText = [this](TStringGrid*, int col, int row, QString& text) {
        CodeEdit.remember(col, row, text.toStdString());
    };
    EpromGrid->OnGetEditText = [this](TStringGrid*, int col, int row, QString& text) {
        EpromEdit.remember(col, row, text.toStdString());
    };
    IdentGrid->OnGetEditText = [this](TStringGrid*, int col, int, QString& text) {
        IdentEdit.remember(col, 0, text.toStdString());
    };
    // Every close of an editor is checked as it happens: the next editor (a click on another
    // cell, Tab) opens right after it, whatever the ticks do, and must not take its place.
    struct GridRecord {
        TStringGrid* grid;
        EditRecord* record;
        Region region;
    };
    const GridRecord records[] = {{CodeGrid, &CodeEdit, Region::Code},
                                  {EpromGrid, &EpromEdit, Region::Eeprom},
                                  {IdentGrid, &IdentEdit, Region::Ident}};
    for (auto [grid, record, region] : records) {
        grid->onEditorChange = [this, grid, record, region](bool open) {
            if (!open) {
                m_imageStale = true;
                if (m_blanking) {
                    m_closedWhileBlanking.push_back(grid);
                } else {
                    GridAdapter g(*grid);
                    editorClosed(g, *record, region);
                }
            }
            wakeWorker();
        };
        // Enter: the typed text is checked at once, so a key typed right after it can never leave
        // an unchecked cell behind.
        grid->onEditorCommitted = [this] { guarded([this] { CheckEdits(); }); };
    }
}

void TMainForm::buildActions()
{
    struct Def {
        QAction** action;
        const char* caption;
        const char* shortcut;
        int image;
        const char* hint;
        const char* category;
        void (TMainForm::*handler)();
    };
    const Def defs[] = {
        {&NewFile, QT_TRANSLATE_NOOP("TMainForm", "&New"), nullptr, -1,
         QT_TRANSLATE_NOOP("TMainForm", "Clear data buffer"), "File", &TMainForm::NewFileExecute},
        {&OpenFile, QT_TRANSLATE_NOOP("TMainForm", "&Open..."), "F3", icons::kOpen,
         QT_TRANSLATE_NOOP("TMainForm", "Load from file|F3"), "File", &TMainForm::OpenFileExecute},
        {&ExitApp, QT_TRANSLATE_NOOP("TMainForm", "&Exit"), "Alt+F4", icons::kExit,
         QT_TRANSLATE_NOOP("TMainForm", "Exit|Alt+F4"), "File", &TMainForm::ExitAppExecute},
        {&ReadDev, QT_TRANSLATE_NOOP("TMainForm", "&Read"), "Alt+R", icons::kRead,
         QT_TRANSLATE_NOOP("TMainForm", "Read PIC|Alt+R"), "Device", &TMainForm::ReadDevExecute},
        {&WriteDev, QT_TRANSLATE_NOOP("TMainForm", "&Write"), "Alt+W", icons::kWrite,
         QT_TRANSLATE_NOOP("TMainForm", "Write PIC|Alt+W"), "Device", &TMainForm::WriteDevExecute},
        {&VerifyDev, QT_TRANSLATE_NOOP("TMainForm", "&Verify"), "Alt+V", icons::kVerify,
         QT_TRANSLATE_NOOP("TMainForm", "Verify PIC|Alt+V"), "Device", &TMainForm::VerifyDevExecute},
        {&EraseDev, QT_TRANSLATE_NOOP("TMainForm", "&Erase"), "Alt+E", icons::kErase,
         QT_TRANSLATE_NOOP("TMainForm", "Erase PIC|Alt+E"), "Device", &TMainForm::EraseDevExecute},
    };
    for (int i = 1; i < icons::kCount; ++i)
        ImageList1[static_cast<std::size_t>(i)] = icons::toolIcon(i);
    for (const Def& d : defs) {
        auto* a = new QAction(tr(d.caption), this);
        if (d.shortcut) a->setShortcut(QKeySequence(d.shortcut));
        if (d.image >= 0) a->setIcon(ImageList1[static_cast<std::size_t>(d.image)]);
        const QString hint = tr(d.hint);
        a->setToolTip(hint.section('|', 0, 0)); // the text after "|" is shown nowhere
        a->setProperty("hint", hint);
        a->setProperty("category", d.category);
        const auto handler = d.handler;
        connect(a, &QAction::triggered, this,
                [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
        addAction(a);
        *d.action = a;
    }

    ToolBar1->addSeparator();
    ToolBar1->addAction(ExitApp);
    ToolBar1->addAction(OpenFile);
    ToolBar1->addSeparator();
    ToolBar1->addAction(ReadDev);
    ToolBar1->addAction(WriteDev);
    ToolBar1->addAction(VerifyDev);
    ToolBar1->addAction(EraseDev);
    ToolBar1->addSeparator();
    StaticText3 = new QLabel(ToolBar1);
    // The window's 10 px font: a tool bar's widgets otherwise take the application's.
    StaticText3->setFont(font());
    StaticText3->setFixedHeight(22);
    StaticText3->setFixedWidth(kEmptyOperationTextWidth);
    ToolBar1->addWidget(StaticText3);
    ToolBar1->addSeparator();
    StaticText4 = new QLabel(ToolBar1);
    StaticText4->setFont(font());
    StaticText4->setFixedHeight(22);
    StaticText4->setAlignment(Qt::AlignCenter);
    StaticText4->setMinimumWidth(8);
    ToolBar1->addWidget(StaticText4);

    MainMenu1 = menuBar();
    FileMenu = MainMenu1->addMenu(tr("&File"));
    FileMenu->addAction(NewFile);
    FileMenu->addAction(OpenFile);
    FileMenu->addSeparator();
    FileMenu->addAction(ExitApp);
    DeviceMenu = MainMenu1->addMenu(tr("&Device"));
    for (QAction* a : {ReadDev, WriteDev, VerifyDev, EraseDev})
        DeviceMenu->addAction(a);
    HelpMenu = MainMenu1->addMenu(tr("&Help"));
    About1 = HelpMenu->addAction(tr("&About..."));
    connect(About1, &QAction::triggered, this, [this] { guarded([this] { About1Click(); }); });

    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    layout()->setSizeConstraint(QLayout::SetFixedSize); // single fixed border: not resizable
    setAttribute(Qt::WA_AlwaysShowToolTips);
}

// ---- image accessors

TMainForm::CellRef TMainForm::cellOf(Region region, int index) const
{
    switch (region) {
    case Region::Code:
        return {CodeGrid, index % 8 + 1, index / 8};
    case Region::Eeprom:
        return {EpromGrid, index % 8 + 1, index / 8};
    case Region::Ident:
        return {IdentGrid, index + 1, 0};
    }
    return {CodeGrid, 1, 0};
}

int TMainForm::indexOfCell(Region region, int col, int row)
{
    return region == Region::Ident ? col - 1 : 8 * row + col - 1;
}

void TMainForm::store(Region region, int index, int value)
{
    if (!storable(region, index, value, *m_part)) return;
    const CellRef c = cellOf(region, index);
    c.grid->setCells(c.col, c.row, qs(formatCell(region, value)));
}

int TMainForm::read(Region region, int index) const
{
    const CellRef c = cellOf(region, index);
    return readCell(region, c.grid->Cells(c.col, c.row).toStdString());
}

void TMainForm::clear(Region region)
{
    const QString blank = qs(formatCell(region, region == Region::Eeprom ? kBlankByte : kBlankWord));
    for (int i = 0; i < regionCount(region, *m_part); ++i) {
        const CellRef c = cellOf(region, i);
        c.grid->setCells(c.col, c.row, blank);
    }
    TStringGrid* grid = cellOf(region, 0).grid;
    grid->setCol(1);
    grid->setRow(0);
}

void TMainForm::PutCode(int index, int value)
{
    store(Region::Code, index, value);
}
int TMainForm::GetCode(int index)
{
    return read(Region::Code, index);
}

void TMainForm::ClearCode()
{
    clear(Region::Code);
    Label1->setText(shown(codeAddressLabel(0)));
}

void TMainForm::PutEeprom(int index, int value)
{
    store(Region::Eeprom, index, value);
}
int TMainForm::GetEeprom(int index)
{
    return read(Region::Eeprom, index);
}

void TMainForm::ClearEeprom()
{
    clear(Region::Eeprom);
    Label2->setText(shown(eepromAddressLabel(0)));
}

void TMainForm::PutIdent(int index, int value)
{
    store(Region::Ident, index, value);
}
int TMainForm::GetIdent(int index)
{
    return read(Region::Ident, index);
}
void TMainForm::ClearIdent()
{
    clear(Region::Ident);
}

// The part's fields set the controls: its choice's radio button (auto-exclusive in GroupBox1),
// each switch's box checked when the switch is on, whatever its polarity (a PIC16F84's PUT is
// on with bit 3 at 0, a PIC16C84's with it at 1; PROTECT unless all its bits are 1).
void TMainForm::PutConfig(int value)
{
    const auto word = static_cast<std::uint32_t>(value);
    std::size_t box = 0;
    for (const ConfigField& f : m_part->configFields) {
        if (f.kind == ConfigField::Choice) {
            ChoiceButtons[static_cast<std::size_t>(choiceIndex(f, word))]->setChecked(true);
        } else if (box < SwitchBoxes.size()) {
            SwitchBoxes[box++]->setChecked(switchOn(f, word));
        }
    }
}

// The word the controls make: each field's bits, the bits no field holds as the part fixes them.
int TMainForm::GetConfig()
{
    std::uint16_t held = 0, word = 0;
    std::size_t box = 0;
    for (const ConfigField& f : m_part->configFields) {
        held |= f.mask;
        if (f.kind == ConfigField::Choice) {
            std::size_t checked = 0;
            for (std::size_t i = 0; i < f.choices.size() && i < ChoiceButtons.size(); ++i)
                if (ChoiceButtons[i]->isChecked()) checked = i;
            if (!f.choices.empty()) word |= f.choices[checked].bits;
        } else if (box < SwitchBoxes.size()) {
            word |= SwitchBoxes[box++]->isChecked() ? f.onBits : f.offBits;
        }
    }
    return word | (m_part->configFixedBits & ~held & kWordMax);
}

void TMainForm::ClearConfig()
{
    PutConfig(kBlankWord);
}

void TMainForm::NewFileExecute()
{
    if (m_engine->Mode != ModeIdle) return;
    if (!m_noQuestion && !discardConfirmed()) return;
    imageReplaced();
    // The editor closes and the image is blanked; only then is the closed edit checked, so the
    // check finds the blank text and accepts it (what was being typed is gone with the image).
    m_blanking = true;
    for (TStringGrid* g : {CodeGrid, EpromGrid, IdentGrid})
        g->setEditorMode(false);
    ClearCode();
    ClearEeprom();
    ClearIdent();
    ClearConfig();
    m_blanking = false;
    settleClosedEdits();
    StatusPanel[kPanelSource]->setText(shown(kNoFileText));
    m_imageFile.clear(); // a blank image, or one about to come from the chip or a file
    m_imageFileName.clear();
    // Where a verify found a difference means nothing for a blank image.
    if (StatusNote && !StatusNote->property("fileNote").toBool() &&
        !StatusNote->property("chipNote").toBool())
        clearNote();
    markImageClean();
}

// The edits that New closed, checked on the blank image.
void TMainForm::settleClosedEdits()
{
    const std::vector<TStringGrid*> closed = std::move(m_closedWhileBlanking);
    m_closedWhileBlanking.clear();
    for (TStringGrid* grid : closed) {
        GridAdapter g(*grid);
        if (grid == CodeGrid) editorClosed(g, CodeEdit, Region::Code);
        if (grid == EpromGrid) editorClosed(g, EpromEdit, Region::Eeprom);
        if (grid == IdentGrid) editorClosed(g, IdentEdit, Region::Ident);
    }
}

void TMainForm::SetUpGrids()
{
    setUpGridsAt(logicalDpiY());
}

void TMainForm::setUpGridsAt(int pixelsPerInch)
{
    const double factor = pixelsPerInch * (1.0 / 96.0);
    const auto scale = [factor](int v) { return static_cast<int>(std::trunc(v * factor)); };
    m_gridScale = factor;
    for (TStringGrid* g : {CodeGrid, EpromGrid, IdentGrid}) {
        for (int r = 0; r < g->rowCount(); ++r)
            g->setRowHeightAt(r, scale(g->rowHeightAt(r)));
        for (int c = 0; c < g->columnCount(); ++c)
            g->setColWidth(c, scale(g->colWidth(c)));
    }
    m_portPanelWidth = scale(m_portPanelWidth);
    fitPortPanel();
    for (int r = 0; r < CodeGrid->rowCount(); ++r)
        CodeGrid->setCells(0, r, qs(codeRowHeader(r)));
    for (int r = 0; r < EpromGrid->rowCount(); ++r)
        EpromGrid->setCells(0, r, qs(eepromRowHeader(r)));
    IdentGrid->setCells(0, 0, kIdentRowHeader);
}

// ---- edits, ticks, timer

void TMainForm::CheckEdits()
{
    GridAdapter code(*CodeGrid), eeprom(*EpromGrid), ident(*IdentGrid);
    checkEdit(code, CodeEdit, Region::Code, *this);
    checkEdit(eeprom, EpromEdit, Region::Eeprom, *this);
    checkEdit(ident, IdentEdit, Region::Ident, *this);
}

void TMainForm::Tick()
{
    m_engine->step();
    CheckEdits();
}

void TMainForm::Timer1Timer()
{
    m_engine->Timer1Timer();
    const Progress p = m_engine->progress();
    if (p.operation != ModeIdle && p.total > 0) {
        ProgressBar1->setRange(0, p.total);
        ProgressBar1->setValue(p.done);
        ProgressBar1->show();
        showOperationTimes(p.done, p.total);
    } else {
        ProgressBar1->hide();
        if (m_lastFileChanged) showFileChangedNote();
        if (p.operation == ModeIdle && (m_imageStale || GetConfig() != m_shownConfig)) refreshImageState();
    }
}

// ---- commands

void TMainForm::OpenFileExecute()
{
    if (m_engine->Mode != ModeIdle) return;
    CodeGrid->setFocus(); // the first control in the tab order
    QString path;
    if (openDialogHook) {
        path = openDialogHook();
    } else {
        QFileDialog OpenDialog1(this); // the old-style dialog; an existing file must be chosen
        OpenDialog1.setOption(QFileDialog::DontUseNativeDialog);
        OpenDialog1.setOption(QFileDialog::ReadOnly);
        OpenDialog1.setOption(QFileDialog::HideNameFilterDetails);
        OpenDialog1.setFileMode(QFileDialog::ExistingFile);
        // Names are case-sensitive here: *.HEX must match .hex and .Hex files too.
        OpenDialog1.setNameFilter(tr("Intel HEX file. (*.[Hh][Ee][Xx])"));
        if (OpenDialog1.exec() == QDialog::Accepted && !OpenDialog1.selectedFiles().isEmpty())
            path = OpenDialog1.selectedFiles().first();
    }
    if (path.isEmpty()) return;
    openPath(path);
}

void TMainForm::ExitAppExecute()
{
    close();
}

void TMainForm::ReadDevExecute()
{
    const Part* before = m_part;
    if (m_engine->Mode == ModeIdle) {
        if (!discardConfirmed()) return;
        clearNote();
    }
    m_engine->ReadDevExecute();
    noteChipFound(before);
    operationStarted();
    wakeWorker();
}

void TMainForm::WriteDevExecute()
{
    if (m_engine->Mode == ModeIdle) {
        clearNote();
        if (!lockOutConfirmed()) return; // No: the chip is not touched
    }
    m_engine->WriteDevExecute();
    noteChipFound(m_part);
    operationStarted();
    wakeWorker();
}

void TMainForm::VerifyDevExecute()
{
    if (m_engine->Mode == ModeIdle) clearNote();
    m_engine->VerifyDevExecute();
    noteChipFound(m_part);
    operationStarted();
    wakeWorker();
}

void TMainForm::EraseDevExecute()
{
    if (m_engine->Mode == ModeIdle) {
        clearNote();
        // An entry still being typed is settled first: its refusal, if any, must not come up
        // over the question.
        endCellEditing();
        CheckEdits();
    }
    m_engine->EraseDevExecute();
    noteChipFound(m_part);
    operationStarted();
    wakeWorker();
}

void TMainForm::About1Click()
{
    AboutWnd = new TAboutWnd(this);
    AboutWnd->exec();
}

// ---- host

int TMainForm::messageBox(const std::string& text, const std::string& caption, int flags)
{
    return showBox(shown(text), shown(caption), flags);
}

int TMainForm::showBox(const QString& text, const QString& caption, int flags)
{
    if (messageBoxHook) return messageBoxHook(text, caption, flags);
    if (flags == kMbSaveDiscardCancel) {
        QMessageBox box(QMessageBox::Question, caption, text,
                        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
        box.setDefaultButton(QMessageBox::Save);
        const int r = box.exec();
        return r == QMessageBox::Save ? kIdSave : r == QMessageBox::Discard ? kIdDiscard : kIdCancel;
    }
    QMessageBox box(QMessageBox::NoIcon, caption, text,
                    flags == kMbYesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, this);
    const int r = box.exec();
    if (flags != kMbYesNo) return kIdOk;
    return r == QMessageBox::Yes ? kIdYes : kIdNo;
}

void TMainForm::setPanelText(int panel, const std::string& text)
{
    if (panel != 0 && panel != 1) return;
    if (panel == kPanelSource) return showSource(text);
    StatusPanel[panel]->setText(shown(text));
    fitPortPanel();
}

// Panel 1 with the file the image came from: a path too long for the status bar has its folders
// cut in the middle, so that the file's name stays whole in sight; the whole path is the tip.
void TMainForm::showSource(const std::string& text)
{
    QLabel* p = StatusPanel[kPanelSource];
    const PatternedText t = patternOf(text);
    if (t.pattern != kOpenFileText) {
        p->setText(shown(text));
        p->setToolTip(QString());
        return;
    }
    const QString path = qs(t.values[0]);
    const QString pattern = QCoreApplication::translate("tornivel", kOpenFileText);
    const QFontMetrics fm = p->fontMetrics();
    // What the panel may take: the bar's width right of it, less the gap before the note; of that
    // the text has what the frame, the margins and the indent leave.
    const int panelEnd = StatusPanel[0]->x() + StatusPanel[0]->width();
    const int gap = p->x() > panelEnd ? p->x() - panelEnd : kStatusPanelGap;
    const int left = p->x() > panelEnd ? p->x() : panelEnd + gap;
    const int width = StatusBar1->width() - left - 2 * gap - workbenchPanelsWidth();
    const int indent = p->indent() >= 0      ? p->indent()
                       : p->frameWidth() > 0 ? fm.horizontalAdvance('x') / 2
                                             : 0;
    const int room = width - 2 * p->frameWidth() - 2 * p->margin() - indent;
    p->setMaximumWidth(std::max(width, p->minimumWidth()));
    const auto fits = [&](const QString& s) { return fm.horizontalAdvance(s) <= room; };
    QString shownPath = path;
    if (!fits(pattern.arg(path))) {
        const int slash = path.lastIndexOf('/');
        const QString folder = slash > 0 ? path.left(slash) : QString();
        const QString name = path.mid(slash + 1);
        const int forFolder = room - fm.horizontalAdvance(pattern.arg("/" + name));
        const QString cut = fm.elidedText(folder, Qt::ElideMiddle, forFolder);
        shownPath =
            cut.isEmpty() || folder.isEmpty()
                ? fm.elidedText(path, Qt::ElideMiddle, room - fm.horizontalAdvance(pattern.arg(QString())))
                : cut + "/" + name;
    }
    p->setText(pattern.arg(shownPath));
    p->setToolTip(path);
}

// The file's path cut again for the room the panels right of it leave now (the workbench's grow
// and shrink as operations run and end).
void TMainForm::refitSourcePanel()
{
    if (const QString file = StatusPanel[kPanelSource]->toolTip(); !file.isEmpty())
        showSource(fillIn(kOpenFileText, {file.toStdString()}));
}

void TMainForm::fitPortPanel()
{
    // Linux device paths are longer than the COM names the panel was laid out for: it keeps its
    // width unless the port's name needs more.
    QLabel* p = StatusPanel[0];
    const int needed = p->fontMetrics().horizontalAdvance(p->text()) + 2 * p->frameWidth() + 4;
    p->setFixedWidth(std::max(m_portPanelWidth, needed));
}

void TMainForm::setOperationText(const std::string& text)
{
    // Sized to its text, as the tool bar's static text is; empty, it keeps the 4 pixels of its
    // border (a label would take 6), so that what follows keeps its place.
    StaticText3->setText(shown(text));
    if (text.empty()) {
        StaticText3->setFixedWidth(kEmptyOperationTextWidth);
    } else {
        StaticText3->setMinimumWidth(0);
        StaticText3->setMaximumWidth(QWIDGETSIZE_MAX);
        StaticText3->adjustSize();
    }
}

void TMainForm::setSpinnerText(const std::string& text)
{
    StaticText4->setText(qs(text));
}

void TMainForm::endCellEditing()
{
    for (TStringGrid* g : {CodeGrid, EpromGrid, IdentGrid})
        g->setEditorMode(false);
}

void TMainForm::setControlsEnabled(bool enabled)
{
    for (QWidget* w : std::initializer_list<QWidget*>{CodeGrid, EpromGrid, IdentGrid, GroupBox1})
        w->setEnabled(enabled);
    enableEditing(enabled);
}
