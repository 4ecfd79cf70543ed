// What a user who programs chips every day reaches for, beside the classic window: the title
// with the file and its unsaved edits, the question before they are thrown away, the checksum,
// the configuration word and the chip's ID in the status bar, the result and times of each
// operation, the EEPROM as text. None of it moves or replaces a classic control: the new panels
// come after the classic ones, and everything else lives in menus and tool-tips.
#include <QCloseEvent>
#include <QFileInfo>
#include <QHelpEvent>
#include <QListWidget>
#include <QMessageBox>
#include <QToolTip>

#include "app/mainform.h"
#include "app/toolpane.h"
#include "image/celltext.h"
#include "image/checksum.h"
#include "image/disasm.h"
#include "link/timesource.h"

using namespace tornivel;

namespace
{

QString hexWord(int v)
{
    return QString::fromStdString(hex4(v));
}

// "3.2 s", "0.4 s", "1:05": how long an operation took or has left.
QString secondsText(std::uint64_t nanos)
{
    const double s = static_cast<double>(nanos) / 1e9;
    if (s < 60) return QString::number(s, 'f', 1) + " s";
    const auto whole = static_cast<int>(s);
    return QString("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QChar('0'));
}

// A status bar panel of its own, as the classic ones are drawn.
QLabel* panel(QStatusBar* bar)
{
    auto* l = new QLabel(bar);
    l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    return l;
}

} // namespace

void TMainForm::buildWorkbench()
{
    // After the classic panels, on the right: the configuration word, the checksum, the chip's
    // ID and the last operation's result (while it runs: its times).
    ConfigPanel = panel(StatusBar1);
    ChecksumPanel = panel(StatusBar1);
    ChipIdPanel = panel(StatusBar1);
    ResultPanel = panel(StatusBar1);
    for (QLabel* l : {ConfigPanel, ChecksumPanel, ChipIdPanel, ResultPanel})
        StatusBar1->addPermanentWidget(l);
    ChipIdPanel->hide();
    ResultPanel->hide();

    BlankCheckDev = new QAction(tr("&Blank check"), this);
    BlankCheckDev->setShortcut(QKeySequence("Alt+B"));
    BlankCheckDev->setToolTip(tr("Check that the chip is blank"));
    connect(BlankCheckDev, &QAction::triggered, this,
            [this] { guarded([this] { BlankCheckDevExecute(); }); });
    addAction(BlankCheckDev);
    // Right after Erase, before the separator that leads to Device > Chip.
    const QList<QAction*> items = DeviceMenu->actions();
    const qsizetype erase = items.indexOf(EraseDev);
    DeviceMenu->insertAction(erase + 1 < items.size() ? items[erase + 1] : nullptr, BlankCheckDev);

    EpromGrid->viewport()->installEventFilter(this);
    buildViewMenu();
    markImageClean();
}

// ---- the image's state: clean or edited, its checksum and configuration word

std::vector<int> TMainForm::imageValues()
{
    std::vector<int> v;
    for (Region r : {Region::Code, Region::Eeprom, Region::Ident}) {
        const int n = regionCount(r, *m_part);
        for (int i = 0; i < n; ++i)
            v.push_back(read(r, i));
    }
    v.push_back(GetConfig());
    return v;
}

// A new image (New, a file): the last operation's result goes, leaving its room to the file's
// path; the chip's ID stays, as the chip does.
void TMainForm::imageReplaced()
{
    if (m_runningMode == ModeIdle && !ResultPanel->isHidden()) {
        ResultPanel->hide();
        refitSourcePanel();
    }
    m_differences.clear(); // a verify's differences are the old image's
    fillDifferences();
    dropEditHistory(); // the undo steps were edits of the image that goes
}

void TMainForm::markImageClean()
{
    markImageClean(imageValues());
}

void TMainForm::markImageClean(std::vector<int> values)
{
    m_cleanImage = std::move(values);
    m_imageStale = false;
    showImageState(false);
}

void TMainForm::refreshImageState()
{
    if (m_engine && m_engine->Mode != ModeIdle) return; // a read fills the cells: seen at its end
    m_imageStale = false;
    showImageState(imageValues() != m_cleanImage);
}

bool TMainForm::isImageModified() const
{
    return m_modified;
}

void TMainForm::showImageState(bool modified)
{
    m_modified = modified;
    const QString name = QFileInfo(m_imageFile).fileName();
    // The classic caption while there is neither a file nor an edit.
    if (!name.isEmpty())
        setWindowTitle(tr("%1[*] \u2014 Tornivel").arg(name));
    else
        setWindowTitle(modified ? tr("Tornivel[*]") : QString("Tornivel"));
    setWindowModified(modified);

    const int config = GetConfig();
    m_shownConfig = config;
    ConfigPanel->setText(tr(" Cfg %1 ").arg(hexWord(config)));
    ConfigPanel->setToolTip(configFieldsText(config));
    const ChecksumRule rule = checksumRuleOf(*m_part);
    ChecksumPanel->setText(tr(" Sum %1 ").arg(hexWord(microchipChecksum(*this))));
    fillDisassembly();
    ChecksumPanel->setToolTip(
        checksumSeesProtection(rule, static_cast<std::uint16_t>(config))
            ? tr("Checksum: Microchip's checksum of the image, as a protected chip gives it")
            : tr("Checksum: Microchip's checksum of the image"));
}

// "Configuration word 3FF1h" and a line a field: its name, what it is set to, what that means.
QString TMainForm::configFieldsText(int config) const
{
    const auto word = static_cast<std::uint32_t>(config);
    QStringList lines{tr("Configuration word %1h of the %2").arg(hexWord(config), QString(m_part->name))};
    for (const ConfigField& f : m_part->configFields) {
        if (f.kind == ConfigField::Choice) {
            const int i = choiceIndex(f, word);
            if (i < 0 || static_cast<std::size_t>(i) >= f.choices.size()) continue;
            const ConfigChoice& c = f.choices[static_cast<std::size_t>(i)];
            lines << tr("%1 = %2: %3")
                         .arg(QString(f.name), QCoreApplication::translate("tornivel", c.name),
                              QCoreApplication::translate("tornivel", c.meaning));
        } else {
            const bool on = switchOn(f, word);
            lines << tr("%1 = %2: %3")
                         .arg(QString(f.name), on ? tr("on") : tr("off"),
                              on ? QCoreApplication::translate("tornivel", f.meaning)
                                 : tr("not %1").arg(QCoreApplication::translate("tornivel", f.meaning)));
        }
    }
    return lines.join("\n");
}

// The EEPROM row of a cell as text: a byte a character, a dot for what is not printable ASCII.
QString TMainForm::eepromTextTip(int row, int col)
{
    QString text;
    for (int c = 1; c <= 8; ++c) {
        const int index = indexOfCell(Region::Eeprom, c, row);
        if (index >= regionCount(Region::Eeprom, *m_part)) break;
        const int v = read(Region::Eeprom, index);
        text += v >= 0x20 && v < 0x7F ? QChar(v) : QChar('.');
    }
    const int index = indexOfCell(Region::Eeprom, col, row);
    const int v = read(Region::Eeprom, index);
    const QString here = v >= 0x20 && v < 0x7F ? QString("'%1'").arg(QChar(v)) : tr("not printable");
    return tr("%1: %2\n%3h: %4")
        .arg(QString::fromStdString(eepromRowHeader(row)).trimmed(), text,
             QString::number(index, 16).toUpper().rightJustified(2, '0'), here);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == EpromGrid->viewport() && e->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(e);
        const QModelIndex at = EpromGrid->indexAt(help->pos());
        if (at.isValid() && at.column() > 0)
            QToolTip::showText(help->globalPos(), eepromTextTip(at.row(), at.column()), EpromGrid);
        else
            QToolTip::hideText();
        return true;
    }
    return QMainWindow::eventFilter(watched, e);
}

// ---- the question before unsaved edits are thrown away

bool TMainForm::discardConfirmed()
{
    if (m_engine->Mode != ModeIdle) return true;
    // An entry still being typed is an edit too; it is not checked here, so that Discard throws
    // it away without a refusal.
    bool typing = false;
    for (TStringGrid* g : {CodeGrid, EpromGrid, IdentGrid})
        typing = typing || g->EditorMode();
    refreshImageState();
    if (!m_modified && !typing) return true;
    const QString name = m_imageFile.isEmpty() ? tr("The image") : QFileInfo(m_imageFile).fileName();
    const int answer = showBox(tr("%1 has changes that are not saved. Save them first?").arg(name),
                               tr("Unsaved changes."), kMbSaveDiscardCancel);
    if (answer == kIdDiscard) return true;
    if (answer != kIdSave) return false;
    SaveFileExecute();
    refreshImageState();
    return !m_modified;
}

// ---- the operation's times and result

void TMainForm::operationStarted()
{
    if (m_engine->Mode == ModeIdle || m_runningMode != ModeIdle) return;
    m_runningMode = m_engine->Mode;
    m_operationStart = timeSource().nanos();
    setResultText(QString());
}

void TMainForm::showOperationTimes(int done, int total)
{
    if (m_runningMode == ModeIdle) return;
    const std::uint64_t elapsed = timeSource().nanos() - m_operationStart;
    QString text = tr(" %1 ").arg(secondsText(elapsed));
    if (done > 0 && total > done) {
        const auto left = static_cast<std::uint64_t>(static_cast<double>(elapsed) * (total - done) / done);
        text = tr(" %1, %2 left ").arg(secondsText(elapsed), secondsText(left));
    }
    setResultText(text);
}

// The result panel's text; where it takes another width, the file's path is cut again for the
// room left, so that it neither runs under the panel nor loses its ellipsis.
void TMainForm::setResultText(const QString& text)
{
    const int before = ResultPanel->isHidden() ? -1 : ResultPanel->sizeHint().width();
    ResultPanel->setText(text);
    ResultPanel->show();
    if (ResultPanel->sizeHint().width() != before) refitSourcePanel();
}

QString TMainForm::resultText(std::int16_t mode, bool ok)
{
    switch (mode) {
    case ModeRead:
        return ok ? tr("Read OK") : tr("Read failed");
    case ModeWrite:
        return ok ? tr("Write OK") : tr("Write failed");
    case ModeVerify:
        return ok ? tr("Verify OK") : tr("Verify failed");
    case ModeErase:
        return ok ? tr("Erase OK") : tr("Erase failed");
    case ModeBlankCheck:
        return ok ? tr("Blank") : tr("Not blank");
    }
    return QString();
}

void TMainForm::operationEndedInWorkbench()
{
    const std::int16_t mode = m_runningMode;
    m_runningMode = ModeIdle;
    if (mode == ModeIdle) return;
    const bool ok = m_engine->outcome() == Outcome::Done;
    const std::uint64_t took = timeSource().nanos() - m_operationStart;
    ResultPanel->setToolTip(QString());
    if (mode == ModeBlankCheck && m_engine->firstUsed())
        ResultPanel->setToolTip(shown(usedText(*m_engine->firstUsed())));
    setResultText(tr(" %1 in %2 ").arg(resultText(mode, ok), secondsText(took)));

    const ChipIdentity& chip = m_engine->chip();
    if (chip.hasId()) {
        ChipIdPanel->setText(tr(" ID %1 rev %2 ").arg(hexWord(chip.word & ~0x1F)).arg(chip.revision));
        ChipIdPanel->setToolTip(
            chip.name ? tr("Device ID %1h: %2, revision %3")
                            .arg(hexWord(chip.word), QString(chip.name))
                            .arg(chip.revision)
                      : tr("Device ID %1h: a part this program does not know").arg(hexWord(chip.word)));
    } else {
        ChipIdPanel->setText(tr(" No ID "));
        ChipIdPanel->setToolTip(tr("The chip has no device ID (it reads 3FFFh at 2006h)"));
    }
    ChipIdPanel->setVisible(ok || chip.hasId());
    refitSourcePanel(); // the result and the chip's ID take their room
    // A read brought the chip's contents in: what it read is what is on the chip, not an edit.
    // Nor is anything left to undo: the steps were edits of cells a read may have rewritten.
    // That sets the image's state; after any other operation it is looked at anew.
    if (mode == ModeRead) {
        markReadClean();
        dropEditHistory();
        return;
    }
    refreshImageState();
}

void TMainForm::BlankCheckDevExecute()
{
    if (m_engine->Mode == ModeIdle) clearNote();
    m_engine->BlankCheckExecute();
    noteChipFound(m_part);
    operationStarted();
    wakeWorker();
}

int TMainForm::workbenchPanelsWidth() const
{
    int width = 0;
    for (const QLabel* l : {ConfigPanel, ChecksumPanel, ChipIdPanel, ResultPanel, ProductionPanel})
        if (l && !l->isHidden()) width += l->sizeHint().width() + kStatusPanelGap;
    return width;
}

// ---- View > Disassembly: the program words as instructions, beside the CODE grid

void TMainForm::buildViewMenu()
{
    // Alt+V is Verify's, Alt+W Write's and Alt+E Erase's: the menu takes its second letter.
    ViewMenu = new QMenu(tr("V&iew"), MainMenu1);
    MainMenu1->insertMenu(HelpMenu->menuAction(), ViewMenu);
    ShowDisassembly = ViewMenu->addAction(tr("&Disassembly"));
    ShowDisassembly->setCheckable(true);
    ShowDisassembly->setShortcut(QKeySequence("Ctrl+D"));
    connect(ShowDisassembly, &QAction::toggled, this,
            [this](bool on) { guarded([this, on] { showDisassembly(on); }); });
    connect(CodeGrid, &QTableWidget::currentCellChanged, this,
            [this](int row, int col, int, int) { followCodeSelection(row, col); });
}

void TMainForm::showDisassembly(bool on)
{
    if (!on) {
        if (DisassemblyPane) DisassemblyPane->hide();
        return;
    }
    if (!DisassemblyPane) {
        // A window of its own beside the main one, so that the main window keeps its size.
        auto* list = new QListWidget;
        list->setObjectName("DisassemblyList");
        DisassemblyPane = makeToolPane(this, tr("Disassembly"), list, ShowDisassembly);
        DisassemblyList = list;
        DisassemblyPane->resize(300, height());
        // A line chosen in the pane selects its cell.
        connect(list, &QListWidget::currentRowChanged, this, [this](int index) {
            if (index < 0 || m_followingGrid) return;
            const CellRef c = cellOf(Region::Code, index);
            CodeGrid->setCurrentCell(c.row, c.col);
        });
    }
    DisassemblyPane->move(frameGeometry().topRight() + QPoint(4, 0));
    fillDisassembly();
    DisassemblyPane->show();
}

void TMainForm::fillDisassembly()
{
    if (!DisassemblyList || !ShowDisassembly->isChecked()) return;
    const RegisterSet* names = registerSetOf(m_part->name);
    const int words = regionCount(Region::Code, *m_part);
    m_followingGrid = true;
    if (DisassemblyList->count() != words) {
        DisassemblyList->clear();
        for (int i = 0; i < words; ++i)
            DisassemblyList->addItem(QString());
    }
    for (int i = 0; i < words; ++i) {
        const int word = read(Region::Code, i);
        const QString line =
            QString("%1  %2  %3")
                .arg(hexWord(i), hexWord(word),
                     QString::fromStdString(disassemble(static_cast<std::uint16_t>(word), names).text()));
        if (DisassemblyList->item(i)->text() != line) DisassemblyList->item(i)->setText(line);
    }
    m_followingGrid = false;
    followCodeSelection(CodeGrid->currentRow(), CodeGrid->currentColumn());
}

void TMainForm::followCodeSelection(int row, int col)
{
    if (!DisassemblyList || col < 1) return;
    const int index = indexOfCell(Region::Code, col, row);
    if (index < 0 || index >= DisassemblyList->count()) return;
    m_followingGrid = true;
    DisassemblyList->setCurrentRow(index);
    DisassemblyList->scrollToItem(DisassemblyList->item(index), QAbstractItemView::PositionAtCenter);
    m_followingGrid = false;
}
