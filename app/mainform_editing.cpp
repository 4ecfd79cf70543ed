// Editing beyond typing into a cell, as a user of a chip programmer reaches for it: go to an
// address, fill a range with a value, copy cells as hex text and paste such text back, and undo
// and redo every cell edit. It all lives in an Edit menu of its own after Device; the grids also
// select ranges (for Copy and Fill), and nothing else of the classic window changes.
//
// The commands work on the grid edited last (CODE until another grid has had the focus), with
// that region's size from the part and its values' limits as a typed cell has them. A command
// that refuses changes nothing. An open cell editor keeps its own keys: the standard keys of
// Undo, Redo, Copy and Paste reach the line edit first, and the menu's items act on it too.
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QRegularExpression>
#include <QUndoCommand>
#include <QUndoStack>

#include "app/mainform.h"

using namespace tornivel;

namespace
{

// One undo step: cells of one region, each with its value before and after.
class CellEditCommand : public QUndoCommand
{
  public:
    using Apply = std::function<void(Region, const std::vector<TMainForm::CellChange>&, bool undo)>;
    // `done`: the cells hold the new values already (a typed edit); the first redo leaves them.
    CellEditCommand(const QString& text, Region region, std::vector<TMainForm::CellChange> changes,
                    Apply apply, bool done)
        : QUndoCommand(text), m_region(region), m_changes(std::move(changes)), m_apply(std::move(apply)),
          m_done(done)
    {
    }
    void redo() override
    {
        if (m_done) {
            m_done = false;
            return;
        }
        m_apply(m_region, m_changes, false);
    }
    void undo() override { m_apply(m_region, m_changes, true); }

  private:
    Region m_region;
    std::vector<TMainForm::CellChange> m_changes;
    Apply m_apply;
    bool m_done;
};

QString regionName(Region r)
{
    switch (r) {
    case Region::Code:
        return QCoreApplication::translate("TMainForm", "CODE");
    case Region::Eeprom:
        return QCoreApplication::translate("TMainForm", "EEPROM");
    case Region::Ident:
        return QCoreApplication::translate("TMainForm", "ID");
    }
    return {};
}

// An address as the labels give it: four digits in CODE, two in EEPROM, one in ID.
QString addressText(Region r, int index)
{
    const int digits = r == Region::Code ? 4 : r == Region::Eeprom ? 2 : 1;
    return QString::number(index, 16).toUpper().rightJustified(digits, '0');
}

// A value as its cell shows it, without the cell's blanks.
QString valueText(Region r, int value)
{
    return QString::fromStdString(formatCell(r, value)).trimmed();
}

// The index of a grid's current cell.
int currentIndexOf(const TStringGrid* grid, Region r)
{
    return TMainForm::indexOfCell(r, std::max(grid->Col(), 1), std::max(grid->Row(), 0));
}

// An address typed as a cell's value is (blanks dropped, hex digits only), with an "H" after it
// allowed as the labels write it; within a region of `count` cells.
std::optional<int> addressOf(const QString& text, int count)
{
    std::string entry = entryOf(text.toStdString());
    if (!entry.empty() && (entry.back() == 'H' || entry.back() == 'h')) entry.pop_back();
    return acceptEntry(entry, count - 1);
}

std::optional<int> valueOf(const QString& text, Region r)
{
    return acceptEntry(entryOf(text.toStdString()), regionLimit(r));
}

// The editor open on a cell of one of `grids` (from the moment it is made), or null.
QLineEdit* openEditorOf(std::initializer_list<TStringGrid*> grids)
{
    for (TStringGrid* g : grids)
        if (auto* edit = qobject_cast<QLineEdit*>(g->inplaceEditor())) return edit;
    return nullptr;
}

} // namespace

void TMainForm::buildEditing()
{
    EditHistory = new QUndoStack(this);
    m_editGrid = CodeGrid;
    m_historyPart = m_part;

    struct Def {
        QAction** action;
        const char* caption;
        QList<QKeySequence> keys;
        std::function<void()> handler;
    };
    const Def defs[] = {
        {&UndoEdit, QT_TRANSLATE_NOOP("TMainForm", "&Undo"), QKeySequence::keyBindings(QKeySequence::Undo),
         [this] {
             if (QLineEdit* edit = openEditorOf({CodeGrid, EpromGrid, IdentGrid})) return edit->undo();
             EditHistory->undo();
         }},
        {&RedoEdit, QT_TRANSLATE_NOOP("TMainForm", "&Redo"), QKeySequence::keyBindings(QKeySequence::Redo),
         [this] {
             if (QLineEdit* edit = openEditorOf({CodeGrid, EpromGrid, IdentGrid})) return edit->redo();
             EditHistory->redo();
         }},
        {&CopyCells, QT_TRANSLATE_NOOP("TMainForm", "&Copy"), QKeySequence::keyBindings(QKeySequence::Copy),
         [this] {
             if (QLineEdit* edit = openEditorOf({CodeGrid, EpromGrid, IdentGrid})) return edit->copy();
             QGuiApplication::clipboard()->setText(selectedCellsText());
         }},
        {&PasteCells, QT_TRANSLATE_NOOP("TMainForm", "&Paste"),
         QKeySequence::keyBindings(QKeySequence::Paste),
         [this] {
             if (QLineEdit* edit = openEditorOf({CodeGrid, EpromGrid, IdentGrid})) return edit->paste();
             pasteCells(QGuiApplication::clipboard()->text());
         }},
        {&GoToCell,
         QT_TRANSLATE_NOOP("TMainForm", "&Go to..."),
         {QKeySequence("Ctrl+G")},
         [this] {
             settleTyping();
             const Region region = regionOf(m_editGrid);
             QInputDialog dialog(this);
             dialog.setWindowTitle(tr("Go to"));
             dialog.setLabelText(
                 tr("Address in %1 (0-%2, hex):")
                     .arg(regionName(region), addressText(region, regionCount(region, *m_part) - 1)));
             const int at = currentIndexOf(m_editGrid, region);
             dialog.setTextValue(addressText(region, at));
             // A refused address leaves the dialog open with what was typed.
             while (dialog.exec() == QDialog::Accepted)
                 if (goToAddress(dialog.textValue())) return;
         }},
        {&FillCells,
         QT_TRANSLATE_NOOP("TMainForm", "&Fill..."),
         {},
         [this] {
             settleTyping();
             const Region region = regionOf(m_editGrid);
             // The selection's first and last cells, and the region's blank value.
             int first = currentIndexOf(m_editGrid, region);
             int last = first;
             if (const auto ranges = m_editGrid->selectedRanges(); !ranges.isEmpty()) {
                 const QTableWidgetSelectionRange& r = ranges.first();
                 first = indexOfCell(region, std::max(r.leftColumn(), 1), r.topRow());
                 last = std::min(indexOfCell(region, r.rightColumn(), r.bottomRow()),
                                 regionCount(region, *m_part) - 1);
             }
             QDialog dialog(this);
             dialog.setWindowTitle(tr("Fill %1").arg(regionName(region)));
             auto* form = new QFormLayout(&dialog);
             auto* from = new QLineEdit(addressText(region, first), &dialog);
             auto* to = new QLineEdit(addressText(region, last), &dialog);
             auto* value = new QLineEdit(
                 valueText(region, region == Region::Eeprom ? kBlankByte : kBlankWord), &dialog);
             from->setObjectName("from");
             to->setObjectName("to");
             value->setObjectName("value");
             form->addRow(tr("&From:"), from);
             form->addRow(tr("&To:"), to);
             form->addRow(tr("&Value:"), value);
             auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
             connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
             connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
             form->addRow(buttons);
             while (dialog.exec() == QDialog::Accepted)
                 if (fillCells(from->text(), to->text(), value->text())) return;
         }},
    };
    for (const Def& d : defs) {
        auto* a = new QAction(tr(d.caption), this);
        a->setShortcuts(d.keys);
        a->setProperty("category", "Edit");
        const auto handler = d.handler;
        connect(a, &QAction::triggered, this, [this, handler] {
            if (m_engine->Mode == ModeIdle) guarded(handler);
        });
        addAction(a);
        *d.action = a;
    }

    // Right after Device, so that File and Device keep their places; Alt+T, for Alt+E is Erase.
    EditMenu = new QMenu(tr("Edi&t"), MainMenu1);
    const QList<QAction*> menus = MainMenu1->actions();
    const qsizetype device = menus.indexOf(DeviceMenu->menuAction());
    MainMenu1->insertMenu(device + 1 < menus.size() ? menus[device + 1] : nullptr, EditMenu);
    EditMenu->addAction(UndoEdit);
    EditMenu->addAction(RedoEdit);
    EditMenu->addSeparator();
    EditMenu->addAction(CopyCells);
    EditMenu->addAction(PasteCells);
    EditMenu->addSeparator();
    EditMenu->addAction(GoToCell);
    EditMenu->addAction(FillCells);
    connect(EditHistory, &QUndoStack::indexChanged, this, [this] { updateEditActions(); });
    connect(EditHistory, &QUndoStack::cleanChanged, this, [this] { updateEditActions(); });

    for (TStringGrid* grid : {CodeGrid, EpromGrid, IdentGrid}) {
        const Region region = regionOf(grid);
        const EditRecord* record = grid == CodeGrid ? &CodeEdit : grid == EpromGrid ? &EpromEdit : &IdentEdit;
        grid->setSelectionMode(QAbstractItemView::ContiguousSelection);
        // A typed edit is a step once the edit check has settled its cell (the check runs as the
        // editor closes; while New blanks the image the check waits, and the image goes anyway).
        auto checked = grid->onEditorChange;
        grid->onEditorChange = [this, checked, record, region](bool open) {
            if (checked) checked(open);
            updateEditActions(); // Undo and Redo are the editor's while it is open
            if (open || m_blanking) return;
            const int index = indexOfCell(region, record->col, record->row);
            if (index < 0 || index >= regionCount(region, *m_part)) return;
            const int before = readCell(region, record->text);
            const int after = read(region, index);
            if (before != after)
                recordEdit(tr("Edit %1 %2H").arg(regionName(region), addressText(region, index)), region,
                           {{index, before, after}}, true);
        };
    }
    m_focusFollower = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        for (TStringGrid* g : {CodeGrid, EpromGrid, IdentGrid})
            if (now && (now == g || g->isAncestorOf(now))) m_editGrid = g;
    });
    // Another part lays the image out anew: its steps mean other cells.
    for (QAction* item : ChipItems)
        connect(item, &QAction::triggered, this, [this] {
            if (m_part != m_historyPart) dropEditHistory();
        });
    updateEditActions();
}

Region TMainForm::regionOf(const TStringGrid* grid) const
{
    return grid == EpromGrid ? Region::Eeprom : grid == IdentGrid ? Region::Ident : Region::Code;
}

void TMainForm::enableEditing(bool enabled)
{
    if (enabled == m_editingEnabled) return;
    m_editingEnabled = enabled;
    updateEditActions();
}

void TMainForm::updateEditActions()
{
    for (QAction* a : {CopyCells, PasteCells, GoToCell, FillCells})
        a->setEnabled(m_editingEnabled);
    const bool typing = openEditorOf({CodeGrid, EpromGrid, IdentGrid}) != nullptr;
    const bool undo = !typing && EditHistory->canUndo(), redo = !typing && EditHistory->canRedo();
    UndoEdit->setEnabled(m_editingEnabled && (typing || undo));
    RedoEdit->setEnabled(m_editingEnabled && (typing || redo));
    UndoEdit->setText(undo ? tr("&Undo %1").arg(EditHistory->undoText()) : tr("&Undo"));
    RedoEdit->setText(redo ? tr("&Redo %1").arg(EditHistory->redoText()) : tr("&Redo"));
}

void TMainForm::dropEditHistory()
{
    EditHistory->clear();
    m_historyPart = m_part;
}

// An entry still being typed is settled first, as a step of its own.
void TMainForm::settleTyping()
{
    endCellEditing();
    CheckEdits();
}

void TMainForm::refuseEdit(const QString& text)
{
    showBox(text, shown(kCommandErrorCaption), kMbOk);
}

void TMainForm::recordEdit(const QString& what, Region region, std::vector<CellChange> changes, bool done)
{
    if (changes.empty()) return;
    EditHistory->push(new CellEditCommand(
        what, region, std::move(changes),
        [this](Region r, const std::vector<CellChange>& c, bool undo) { applyEdit(r, c, undo); }, done));
}

void TMainForm::applyEdit(Region region, const std::vector<CellChange>& changes, bool undo)
{
    for (const CellChange& c : changes)
        store(region, c.index, undo ? c.before : c.after);
    // The first cell changed becomes current, so that the user sees what came back.
    const CellRef first = cellOf(region, changes.front().index);
    first.grid->setCurrentCell(first.row, first.col);
    first.grid->scrollToItem(first.grid->item(first.row, first.col), QAbstractItemView::EnsureVisible);
    refreshImageState();
}

bool TMainForm::goToAddress(const QString& address)
{
    if (m_engine->Mode != ModeIdle) return false;
    const Region region = regionOf(m_editGrid);
    const int count = regionCount(region, *m_part);
    const std::optional<int> index = addressOf(address, count);
    if (!index) {
        refuseEdit(tr("'%1' is not an address in %2: give a hex address from 0 to %3.")
                       .arg(address.trimmed(), regionName(region), addressText(region, count - 1)));
        return false;
    }
    settleTyping();
    const CellRef c = cellOf(region, *index);
    c.grid->setCurrentCell(c.row, c.col);
    c.grid->scrollToItem(c.grid->item(c.row, c.col), QAbstractItemView::EnsureVisible);
    c.grid->setFocus();
    return true;
}

bool TMainForm::fillCells(const QString& from, const QString& to, const QString& value)
{
    if (m_engine->Mode != ModeIdle) return false;
    const Region region = regionOf(m_editGrid);
    const int count = regionCount(region, *m_part);
    const QString last = addressText(region, count - 1);
    const std::optional<int> first = addressOf(from, count), end = addressOf(to, count);
    for (const auto& [text, index] : {std::pair{from, first}, std::pair{to, end}})
        if (!index) {
            refuseEdit(tr("Nothing was filled: '%1' is not an address in %2, a hex number from 0 to %3.")
                           .arg(text.trimmed(), regionName(region), last));
            return false;
        }
    if (*end < *first) {
        refuseEdit(tr("Nothing was filled: the range from %1H to %2H runs backwards.")
                       .arg(addressText(region, *first), addressText(region, *end)));
        return false;
    }
    const std::optional<int> v = valueOf(value, region);
    if (!v) {
        refuseEdit(tr("Nothing was filled: '%1' is not a value for %2, a hex number from 0 to %3.")
                       .arg(value.trimmed(), regionName(region), valueText(region, regionLimit(region))));
        return false;
    }
    settleTyping();
    std::vector<CellChange> changes;
    for (int i = *first; i <= *end; ++i)
        if (const int before = read(region, i); before != *v) changes.push_back({i, before, *v});
    recordEdit(
        tr("Fill %1 %2H-%3H").arg(regionName(region), addressText(region, *first), addressText(region, *end)),
        region, std::move(changes), false);
    return true;
}

QString TMainForm::selectedCellsText() const
{
    const Region region = regionOf(m_editGrid);
    const int count = regionCount(region, *m_part);
    QList<QTableWidgetSelectionRange> ranges = m_editGrid->selectedRanges();
    if (ranges.isEmpty() && m_editGrid->Col() >= 1)
        ranges << QTableWidgetSelectionRange(m_editGrid->Row(), m_editGrid->Col(), m_editGrid->Row(),
                                             m_editGrid->Col());
    QStringList lines;
    for (const QTableWidgetSelectionRange& r : ranges)
        for (int row = r.topRow(); row <= r.bottomRow(); ++row) {
            QStringList words;
            for (int col = std::max(r.leftColumn(), 1); col <= r.rightColumn(); ++col)
                if (const int i = indexOfCell(region, col, row); i < count)
                    words << valueText(region, read(region, i));
            if (!words.isEmpty()) lines << words.join(' ');
        }
    return lines.join('\n');
}

bool TMainForm::pasteCells(const QString& text)
{
    if (m_engine->Mode != ModeIdle) return false;
    settleTyping();
    const Region region = regionOf(m_editGrid);
    const int count = regionCount(region, *m_part);
    const QStringList words = text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
    if (words.isEmpty()) {
        refuseEdit(tr("Nothing was pasted: the clipboard holds no hex words."));
        return false;
    }
    std::vector<int> values;
    for (const QString& w : words) {
        const std::optional<int> v = valueOf(w, region);
        if (!v) {
            refuseEdit(
                tr("Nothing was pasted: '%1' (word %2) is not a value for %3, a hex number from 0 to %4.")
                    .arg(w)
                    .arg(values.size() + 1)
                    .arg(regionName(region), valueText(region, regionLimit(region))));
            return false;
        }
        values.push_back(*v);
    }
    const int start = currentIndexOf(m_editGrid, region);
    const int end = start + static_cast<int>(values.size()) - 1;
    if (end >= count) {
        refuseEdit(tr("Nothing was pasted: %1 words from %2H run past the end of %3 at %4H.")
                       .arg(values.size())
                       .arg(addressText(region, start), regionName(region), addressText(region, count - 1)));
        return false;
    }
    std::vector<CellChange> changes;
    for (int i = start; i <= end; ++i)
        if (const int before = read(region, i); before != values[static_cast<std::size_t>(i - start)])
            changes.push_back({i, before, values[static_cast<std::size_t>(i - start)]});
    recordEdit(
        tr("Paste %1 %2H-%3H").arg(regionName(region), addressText(region, start), addressText(region, end)),
        region, std::move(changes), false);
    return true;
}
