// Device > Production: chip after chip from one image with one key (F9), each written and
// verified as Write does (on the regions Device > Regions has checked) and counted in the status
// bar. With serial numbers, each chip takes the next number from the counter file (beside the
// HEX file unless another is chosen) and gets it in its ID words or in a RETLW table.
//
// A number is taken as the core takes it: the file first gets the number after it, written
// atomically, and only then is the chip touched. A chip that fails (or a write that does not
// start, or is declined) has used its number: the next chip gets the next one, and no number is
// ever given to two chips, even when the program is cut off in the middle of a chip.
//
// The dialog's values last for the session: what lasts between sessions is the counter file,
// which holds the next number.
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <optional>

#include "app/mainform.h"
#include "image/messages.h"
#include "operations/production.h"

using namespace tornivel;

class TMainForm::Production : public QObject
{
  public:
    explicit Production(QObject* parent) : QObject(parent) {}

    // The dialog's fields, as typed.
    bool numbered = true;
    QString start = "1", step = "1";
    bool retlw = false;
    QString address;
    int bytes = 2;
    QString counterFile; // empty: beside the HEX file

    // What they say, once accepted.
    SerialRange range;
    SerialPlace place;

    bool on = false;
    bool running = false; // a chip's write (and its verify) under way
    int chips = 0, good = 0;
    std::optional<std::uint32_t> last;
};

namespace
{

// What the dialog's Stop button ends it with, beside Accepted and Rejected.
constexpr int kStopProduction = 2;

class ProductionDialog : public QDialog
{
  public:
    ProductionDialog(QWidget* parent, const TMainForm::Production& p, const QString& besideHex, bool running)
        : QDialog(parent)
    {
        setWindowTitle(TMainForm::tr("Production"));
        numbered = new QCheckBox(TMainForm::tr("&Serial numbers"), this);
        numbered->setObjectName("SerialNumbers");
        numbered->setChecked(p.numbered);
        start = lineEdit("SerialStart", p.start);
        step = lineEdit("SerialStep", p.step);
        inIdWords = new QRadioButton(TMainForm::tr("In the &ID words (16 bits, 4 a word)"), this);
        inIdWords->setObjectName("InIdWords");
        inRetlw = new QRadioButton(TMainForm::tr("As &RETLW words from program word"), this);
        inRetlw->setObjectName("InRetlw");
        (p.retlw ? inRetlw : inIdWords)->setChecked(true);
        address = lineEdit("RetlwAddress", p.address);
        address->setPlaceholderText(TMainForm::tr("hex"));
        address->setMaximumWidth(60);
        bytes = new QSpinBox(this);
        bytes->setObjectName("RetlwBytes");
        bytes->setRange(1, 4);
        bytes->setValue(p.bytes);
        bytes->setSuffix(TMainForm::tr(" bytes"));
        counterFile = lineEdit("CounterFile", p.counterFile);
        counterFile->setPlaceholderText(besideHex.isEmpty()
                                            ? TMainForm::tr("beside the HEX file")
                                            : TMainForm::tr("beside the HEX file: %1").arg(besideHex));
        counterFile->setMinimumWidth(280);
        auto* browse = new QPushButton(TMainForm::tr("&Browse..."), this);
        connect(browse, &QPushButton::clicked, this, [this] {
            const QString path = QFileDialog::getSaveFileName(
                this, TMainForm::tr("Counter file"), counterFile->text(), QString(), nullptr,
                QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
            if (!path.isEmpty()) counterFile->setText(path);
        });

        auto* form = new QFormLayout;
        form->addRow(numbered);
        form->addRow(TMainForm::tr("&First number:"), start);
        form->addRow(TMainForm::tr("S&tep:"), step);
        form->addRow(inIdWords);
        auto* retlwRow = new QHBoxLayout;
        retlwRow->addWidget(inRetlw);
        retlwRow->addWidget(address);
        retlwRow->addWidget(bytes);
        retlwRow->addStretch();
        form->addRow(retlwRow);
        auto* fileRow = new QHBoxLayout;
        fileRow->addWidget(counterFile);
        fileRow->addWidget(browse);
        auto* fileLabel = new QLabel(TMainForm::tr("&Counter file:"), this);
        fileLabel->setBuddy(counterFile);
        form->addRow(fileLabel, fileRow);
        for (QWidget* w : std::initializer_list<QWidget*>{start, step, inIdWords, inRetlw, address, bytes,
                                                          counterFile, browse})
            connect(numbered, &QCheckBox::toggled, w, &QWidget::setEnabled);
        for (QWidget* w : std::initializer_list<QWidget*>{start, step, inIdWords, inRetlw, address, bytes,
                                                          counterFile, browse})
            w->setEnabled(p.numbered);

        buttons = new QDialogButtonBox(this);
        QPushButton* startButton = buttons->addButton(TMainForm::tr("Start"), QDialogButtonBox::AcceptRole);
        startButton->setObjectName("Start");
        startButton->setDefault(true);
        if (running) {
            QPushButton* stop =
                buttons->addButton(TMainForm::tr("Stop production"), QDialogButtonBox::DestructiveRole);
            stop->setObjectName("Stop");
            connect(stop, &QPushButton::clicked, this, [this] { done(kStopProduction); });
        }
        buttons->addButton(QDialogButtonBox::Cancel);
        connect(buttons, &QDialogButtonBox::accepted, this, [this] {
            if (!check || check(*this)) accept();
        });
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

        auto* layout = new QVBoxLayout(this);
        layout->addLayout(form);
        layout->addWidget(buttons);
    }

    // The fields into `p`, as typed.
    void takeInto(TMainForm::Production& p) const
    {
        p.numbered = numbered->isChecked();
        p.start = start->text().trimmed();
        p.step = step->text().trimmed();
        p.retlw = inRetlw->isChecked();
        p.address = address->text().trimmed();
        p.bytes = bytes->value();
        p.counterFile = counterFile->text().trimmed();
    }

    // Whether the fields may start the run (a box says why not).
    std::function<bool(const ProductionDialog&)> check;

  private:
    QLineEdit* lineEdit(const char* name, const QString& text)
    {
        auto* e = new QLineEdit(text, this);
        e->setObjectName(name);
        return e;
    }

    QCheckBox* numbered;
    QLineEdit* start;
    QLineEdit* step;
    QRadioButton* inIdWords;
    QRadioButton* inRetlw;
    QLineEdit* address;
    QSpinBox* bytes;
    QLineEdit* counterFile;
    QDialogButtonBox* buttons;
};

} // namespace

void TMainForm::buildProduction()
{
    m_production = new Production(this);
    ProductionDev = DeviceMenu->addAction(tr("&Production..."));
    ProductionDev->setToolTip(tr("Program, verify and count chip after chip, each with its serial number"));
    connect(ProductionDev, &QAction::triggered, this,
            [this] { guarded([this] { ProductionDevExecute(); }); });
    NextChipDev = DeviceMenu->addAction(tr("&Next chip"));
    NextChipDev->setShortcut(QKeySequence("F9"));
    NextChipDev->setShortcutContext(Qt::WindowShortcut);
    NextChipDev->setEnabled(false); // until production starts
    connect(NextChipDev, &QAction::triggered, this, [this] { guarded([this] { NextChipDevExecute(); }); });
    addAction(NextChipDev);

    ProductionPanel = new QLabel(StatusBar1);
    ProductionPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    StatusBar1->addPermanentWidget(ProductionPanel);
    ProductionPanel->hide();
    connect(this, &TMainForm::operationEnded, this, [this] { productionChipEnded(); });
}

// The counter file: the one `chosen`, or else the one beside the HEX file the image came from
// (empty where there is none). `shownPath`: the same as the window shows it.
std::string TMainForm::counterPath(const QString& chosen, QString* shownPath) const
{
    if (!chosen.isEmpty()) {
        if (shownPath) *shownPath = chosen;
        return chosen.toStdString();
    }
    if (m_imageFileName.empty()) return {};
    if (shownPath) *shownPath = QString::fromStdString(serialFileFor(m_imageFile.toStdString()));
    return serialFileFor(m_imageFileName);
}

void TMainForm::ProductionDevExecute()
{
    if (m_engine->Mode != ModeIdle) return;
    Production& p = *m_production;
    const QString beside =
        m_imageFile.isEmpty()
            ? QString()
            : QString::fromStdString(serialFileFor(QFileInfo(m_imageFile).fileName().toStdString()));
    ProductionDialog dialog(this, p, beside, p.on);
    dialog.check = [this](const ProductionDialog& d) {
        Production trial(nullptr);
        d.takeInto(trial);
        const QString problem = productionProblem(trial);
        if (problem.isEmpty()) return true;
        showBox(problem, shown(kCommandErrorCaption), kMbOk);
        return false;
    };
    const int result = dialog.exec();
    if (result == kStopProduction) {
        p.on = false;
        NextChipDev->setEnabled(false);
        showProduction();
        return;
    }
    if (result != QDialog::Accepted) return;
    dialog.takeInto(p);
    productionProblem(p); // checked: fills in the range and the place
    p.on = true;
    p.chips = p.good = 0;
    p.last.reset();
    NextChipDev->setEnabled(true);
    showProduction();
}

// What keeps the fields in `p` from starting a run, or an empty text (`p`'s range and place
// filled in from them).
QString TMainForm::productionProblem(Production& p)
{
    if (!p.numbered) return {};
    std::string err;
    const auto range = parseSerialRange((p.start + ":" + p.step).toStdString(), err);
    if (!range)
        return tr("The first number and the step are whole numbers (decimal, or hex with 0x), the step at "
                  "least 1.");
    p.range = *range;
    p.place = SerialPlace{};
    if (p.retlw) {
        const auto place = parseSerialPlace((p.address + ":" + QString::number(p.bytes)).toStdString(), err);
        if (!place) return tr("The RETLW table's program word is a hex address: '%1'.").arg(p.address);
        p.place = *place;
    }
    const Mismatch::Region region = p.retlw ? Mismatch::Code : Mismatch::Ident;
    if (!checkedRegions().has(region))
        return tr("The serial number goes into the %1, which Device > Regions leaves out of the write.")
            .arg(p.retlw ? tr("program memory") : tr("ID words"));
    const std::string path = counterPath(p.counterFile);
    if (path.empty())
        return tr("The image comes from no HEX file to keep the counter beside: choose a counter file.");
    SerialCounter counter(path);
    if (const std::string e = counter.load(p.range.start); !e.empty()) return shown(e);
    if (const std::string e = checkSerialPlace(*this, p.place, counter.next()); !e.empty()) return shown(e);
    return {};
}

void TMainForm::NextChipDevExecute()
{
    Production& p = *m_production;
    if (!p.on || m_engine->Mode != ModeIdle) return;
    clearNote();
    if (!lockOutConfirmed()) return; // No: no number taken, the chip not touched
    if (p.numbered) {
        const auto refuse = [this](const QString& text) {
            showBox(text, shown(kCommandErrorCaption), kMbOk);
        };
        if (const QString problem = productionProblem(p); !problem.isEmpty()) return refuse(problem);
        // The file is read again for every chip: it is what says which number is next.
        SerialCounter counter(counterPath(p.counterFile));
        if (const std::string e = counter.load(p.range.start); !e.empty()) return refuse(shown(e));
        std::uint32_t number = 0;
        if (const std::string e = counter.take(p.range.step, number); !e.empty()) return refuse(shown(e));
        // Taken: the file holds the next one. The number is the chip's, not an edit of the image.
        refreshImageState();
        const bool edited = isImageModified();
        putSerial(*this, p.place, number);
        if (edited)
            refreshImageState();
        else
            markImageClean();
        p.last = number;
    }
    p.running = true;
    m_engine->WriteDevExecute();
    noteChipFound(m_part);
    operationStarted();
    wakeWorker();
    // A write that did not start (no programmer, another chip) ends here.
    if (m_engine->Mode == ModeIdle) productionChipEnded();
}

// After a chip's write and verify: counted, good or not.
void TMainForm::productionChipEnded()
{
    Production& p = *m_production;
    if (!p.running) return;
    p.running = false;
    ++p.chips;
    if (m_engine->outcome() == Outcome::Done) ++p.good;
    showProduction();
}

void TMainForm::showProduction()
{
    const Production& p = *m_production;
    // While a run is on, its count takes the configuration word's room in the status bar (the
    // CONTROL group shows the word, and the file fixes it for the run); the file's panel is laid
    // out again for what is left.
    ProductionPanel->setVisible(p.on);
    ConfigPanel->setVisible(!p.on);
    QString text;
    if (p.chips == 0)
        text = tr(" Chips: none yet (F9) ");
    else if (p.last)
        text = tr(" %1/%2 OK, last %3 ").arg(p.good).arg(p.chips).arg(*p.last);
    else
        text = tr(" %1/%2 OK ").arg(p.good).arg(p.chips);
    ProductionPanel->setText(text);
    QString tip = tr("Production: %1 of %2 chips written and verified; F9 the next").arg(p.good).arg(p.chips);
    QString shownPath;
    if (const std::string path = counterPath(p.counterFile, &shownPath); p.numbered && !path.empty()) {
        SerialCounter counter(path);
        if (counter.load(p.range.start).empty())
            tip += "\n" + tr("Next serial number %1, kept in %2").arg(counter.next()).arg(shownPath);
    }
    ProductionPanel->setToolTip(tip);
    refitSourcePanel();
}
