// Every difference of the last verify, beside the classic window: a verify (a write's too) goes
// on past the first difference, and View > Differences lists them all in a window of its own,
// which opens by itself after a verify that found any. Choosing a row moves the current cell to
// that value; Enter or a double click also gives it the focus (for the configuration word, the
// control of the first field that differs). The box for the first difference, the current cell
// and the status note stay as they always were.
#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QTableWidget>

#include "app/mainform.h"
#include "app/toolpane.h"
#include "image/celltext.h"

using namespace tornivel;

namespace
{

// The pane's columns.
enum DifferenceColumn { kRegionColumn, kAddressColumn, kImageColumn, kChipColumn, kColumnCount };

// The pane's size when it first opens: the four columns and some twenty rows.
constexpr int kDifferencesPaneWidth = 300;
constexpr int kDifferencesPaneHeight = 340;
// A row's height beyond its text: the cell's margins, as a list's lines have them.
constexpr int kDifferenceRowPadding = 4;

QString valueText(const Mismatch& m, int value)
{
    return QString::fromStdString(m.region == Mismatch::Eeprom ? hex2(value) : hex4(value));
}

} // namespace

void TMainForm::buildDifferences()
{
    ShowDifferences = ViewMenu->addAction(tr("D&ifferences"));
    ShowDifferences->setCheckable(true);
    ShowDifferences->setToolTip(tr("Every difference the last verify found"));
    connect(ShowDifferences, &QAction::toggled, this,
            [this](bool on) { guarded([this, on] { showDifferences(on); }); });
}

void TMainForm::showDifferences(bool on)
{
    if (!on) {
        if (DifferencesPane) DifferencesPane->hide();
        return;
    }
    if (!DifferencesPane) {
        auto* list = new QTableWidget(0, kColumnCount);
        list->setObjectName("DifferencesList");
        list->setHorizontalHeaderLabels({tr("Region"), tr("Address"), tr("Image"), tr("Chip")});
        list->verticalHeader()->hide();
        list->horizontalHeader()->setStretchLastSection(true);
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        DifferencesPane = makeToolPane(this, tr("Differences"), list, ShowDifferences);
        list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + kDifferenceRowPadding);
        DifferencesList = list;
        DifferencesPane->resize(kDifferencesPaneWidth, kDifferencesPaneHeight);
        connect(list, &QTableWidget::currentCellChanged, this, [this](int row, int, int, int) {
            if (m_fillingDifferences || row < 0 || row >= static_cast<int>(m_differences.size())) return;
            guarded([this, row] { jumpToDifference(m_differences[static_cast<std::size_t>(row)]); });
        });
        connect(list, &QTableWidget::cellActivated, this, [this](int row, int) {
            if (row < 0 || row >= static_cast<int>(m_differences.size())) return;
            guarded([this, row] { jumpToDifference(m_differences[static_cast<std::size_t>(row)], true); });
        });
        // Below the main window (the disassembly opens on its right).
        DifferencesPane->move(frameGeometry().bottomLeft() + QPoint(0, 4));
    }
    fillDifferences();
    DifferencesPane->show();
}

void TMainForm::fillDifferences()
{
    if (!DifferencesList) return;
    const QString regions[] = {tr("Code"), tr("EEPROM"), tr("ID"), tr("Config")};
    m_fillingDifferences = true;
    DifferencesList->clearContents();
    DifferencesList->setRowCount(static_cast<int>(m_differences.size()));
    int row = 0;
    for (const Mismatch& m : m_differences) {
        const QString texts[] = {regions[m.region],
                                 QString::fromStdString(locationText(m.region, m.index)) + "H",
                                 valueText(m, m.image), valueText(m, m.chip)};
        for (int c = 0; c < kColumnCount; ++c)
            DifferencesList->setItem(row, c, new QTableWidgetItem(texts[c]));
        ++row;
    }
    DifferencesList->resizeColumnsToContents();
    m_fillingDifferences = false;
}

// After an operation, before its result is shown: a verify's differences (a write's verify's),
// none when it passed; a read's image is the chip's, so nothing differs any more.
void TMainForm::differencesAfterOperation(std::int16_t mode)
{
    if (mode != ModeVerify && mode != ModeWrite && mode != ModeRead) return;
    m_differences = mode == ModeRead ? std::vector<Mismatch>{} : m_engine->mismatches();
    fillDifferences();
    if (!m_differences.empty()) ShowDifferences->setChecked(true);
}

void TMainForm::jumpToDifference(const Mismatch& m, bool focus)
{
    QWidget* target = nullptr;
    switch (m.region) {
    case Mismatch::Code:
    case Mismatch::Eeprom:
    case Mismatch::Ident: {
        static constexpr Region kRegions[] = {Region::Code, Region::Eeprom, Region::Ident};
        const CellRef c = cellOf(kRegions[m.region], m.index);
        c.grid->setCurrentCell(c.row, c.col);
        c.grid->scrollToItem(c.grid->item(c.row, 0), QAbstractItemView::EnsureVisible);
        target = c.grid;
        break;
    }
    case Mismatch::Config: {
        // The control of the first field whose bits differ; the group where none holds them.
        target = GroupBox1;
        const auto differs = static_cast<std::uint32_t>(m.chip ^ m.image);
        std::size_t box = 0;
        for (const ConfigField& f : m_part->configFields) {
            const bool differing = (differs & f.mask) != 0;
            if (f.kind == ConfigField::Choice) {
                const auto i = static_cast<std::size_t>(choiceIndex(f, static_cast<std::uint32_t>(m.image)));
                if (differing && i < ChoiceButtons.size()) {
                    target = ChoiceButtons[i];
                    break;
                }
            } else if (box < SwitchBoxes.size()) {
                if (differing) {
                    target = SwitchBoxes[box];
                    break;
                }
                ++box;
            }
        }
        break;
    }
    }
    if (!focus || !target) return;
    activateWindow();
    target->setFocus(Qt::OtherFocusReason);
}
