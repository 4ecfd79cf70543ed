// Device > Regions: Read, Write, Verify and Blank check work on the regions checked there, and a
// write of some regions keeps the others on the chip. Where a part's write starts with a bulk
// erase (the 16F62xA), the engine asks before the others go, or with "Keep the others on the
// chip" reads them first and writes them back; the window only hands it the choice.
//
// The choice is not kept in the settings: a window started again writes the whole chip, as it
// always has. A region left out yesterday and forgotten would make today's Write leave the chip's
// EEPROM or configuration word as it was, with nothing on the screen to say so.
#include <QMenu>

#include "app/mainform.h"

using namespace tornivel;

namespace
{

constexpr Mismatch::Region kRegionOrder[] = {Mismatch::Code, Mismatch::Eeprom, Mismatch::Ident,
                                             Mismatch::Config};

} // namespace

void TMainForm::buildRegions()
{
    DeviceMenu->addSeparator();
    RegionsMenu = DeviceMenu->addMenu(tr("Re&gions"));
    const char* const names[] = {QT_TR_NOOP("&Code"), QT_TR_NOOP("&EEPROM"), QT_TR_NOOP("&ID"),
                                 QT_TR_NOOP("Con&figuration")};
    for (std::size_t i = 0; i < RegionItems.size(); ++i) {
        QAction* a = RegionsMenu->addAction(tr(names[i]));
        a->setCheckable(true);
        a->setChecked(true);
        connect(a, &QAction::toggled, this, [this] { guarded([this] { regionsChanged(); }); });
        RegionItems[i] = a;
    }
    RegionsMenu->addSeparator();
    KeepOthersItem = RegionsMenu->addAction(tr("&Keep the others on the chip"));
    KeepOthersItem->setCheckable(true);
    KeepOthersItem->setToolTip(tr("A part that is erased whole before every write (16F62xA): the regions "
                                  "not written are read first and written back"));
    RegionsMenu->setToolTipsVisible(true);
    connect(KeepOthersItem, &QAction::toggled, this, [this] { guarded([this] { regionsChanged(); }); });
    // The choice holds from one command to the next; while one runs it cannot change.
    connect(RegionsMenu, &QMenu::aboutToShow, this, [this] {
        const bool idle = !m_engine || m_engine->Mode == ModeIdle;
        RegionsMenu->setEnabled(idle);
        regionsChanged();
    });
    // What was changed while an operation ran (only by a program: the menu is disabled then).
    connect(this, &TMainForm::operationEnded, this, [this] { regionsChanged(); });
    regionsChanged();
    buildProduction();
}

RegionSet TMainForm::checkedRegions() const
{
    RegionSet set = RegionSet::none();
    for (std::size_t i = 0; i < RegionItems.size(); ++i)
        if (RegionItems[i] && RegionItems[i]->isChecked()) set = set.with(kRegionOrder[i]);
    return set;
}

// The menu's state into the engine's options, for the next command.
void TMainForm::regionsChanged()
{
    const RegionSet set = checkedRegions();
    // The last region checked cannot be taken away: a command on none would do nothing.
    int checked = 0;
    for (QAction* a : RegionItems)
        checked += a->isChecked() ? 1 : 0;
    for (QAction* a : RegionItems)
        a->setEnabled(!(checked == 1 && a->isChecked()));
    // Keeping the others means something only when there are others.
    KeepOthersItem->setEnabled(!set.isAll());
    if (!m_engine || m_engine->Mode != ModeIdle) return;
    m_engine->options.regions = set;
    m_engine->options.keepOthers = KeepOthersItem->isChecked() && !set.isAll();
}

// After a read of some regions the others keep what they had, edits too: only the regions read
// are as the chip holds them now.
void TMainForm::markReadClean()
{
    const RegionSet read = m_engine->options.regions;
    std::vector<int> now = imageValues();
    if (read.isAll() || now.size() != m_cleanImage.size()) return markImageClean(std::move(now));
    // imageValues' order: the program words, the EEPROM bytes, the ID words, the configuration word.
    const int sizes[] = {regionCount(Region::Code, *m_part), regionCount(Region::Eeprom, *m_part),
                         regionCount(Region::Ident, *m_part), 1};
    std::size_t at = 0;
    for (std::size_t r = 0; r < std::size(kRegionOrder); ++r) {
        const auto n = static_cast<std::size_t>(sizes[r]);
        if (read.has(kRegionOrder[r]))
            for (std::size_t i = at; i < at + n; ++i)
                m_cleanImage[i] = now[i];
        at += n;
    }
    m_imageStale = false;
    showImageState(now != m_cleanImage);
}
