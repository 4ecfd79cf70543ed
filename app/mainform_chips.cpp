// Device > Chip and what follows the part: the grids' rows, the CONTROL group's controls from the
// part's configuration fields, the status bar's part panel, the question before a configuration
// word that would lock this programmer out, and the notes about the chip found.
#include <QActionGroup>
#include <QCoreApplication>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>
#include <cmath>

#include "app/fonts.h"
#include "app/mainform.h"
#include "image/celltext.h"

using namespace tornivel;

namespace
{

// The EEPROM grid shows eight rows; a part with more scrolls them.
constexpr int kEepromVisibleRows = 8;
// The CONTROL group's height, and where its compact layout (a part with more fields than the
// PIC16F84) puts the headings and the first control.
constexpr int kGroupWidth = 265;
constexpr int kGroupHeight = 161;
constexpr int kCompactHeadingTop = 18;
constexpr int kCompactTop = 38;
constexpr int kCompactBottomMargin = 6;
constexpr int kChoiceLeft = 16;
constexpr int kSwitchLeft = 156;
constexpr int kCompactGap = 6;

// A part whose configuration word has the PIC16F84's shape (one choice of four, then three
// switches) keeps the PIC16F84's CONTROL group, control for control.
bool classicShape(const Part& p)
{
    const auto& f = p.configFields;
    return f.size() == 4 && f[0].kind == ConfigField::Choice && f[0].choices.size() == 4 &&
           f[1].kind == ConfigField::Switch && f[2].kind == ConfigField::Switch &&
           f[3].kind == ConfigField::Switch;
}

const ConfigField* choiceField(const Part& p)
{
    for (const ConfigField& f : p.configFields)
        if (f.kind == ConfigField::Choice) return &f;
    return nullptr;
}

std::vector<const ConfigField*> switchFields(const Part& p)
{
    std::vector<const ConfigField*> out;
    for (const ConfigField& f : p.configFields)
        if (f.kind == ConfigField::Switch) out.push_back(&f);
    return out;
}

// The configuration word `word` of `from` as `to` has it: each field by its name, a choice by its
// name, the rest blank. `lost` tells whether a state other than blank found no place.
std::uint16_t carriedConfig(const Part& from, std::uint32_t word, const Part& to, bool& lost)
{
    const std::uint16_t fromBlank = normalizedConfig(from, kBlankWord);
    std::uint32_t out = normalizedConfig(to, kBlankWord);
    lost = false;
    for (const ConfigField& f : from.configFields) {
        const ConfigField* g = configField(to, f.name);
        if (f.kind == ConfigField::Choice) {
            if (f.choices.empty()) continue;
            const int i = choiceIndex(f, word);
            const char* name = f.choices[static_cast<std::size_t>(i)].name;
            const ConfigChoice* same = nullptr;
            if (g && g->kind == ConfigField::Choice)
                for (const ConfigChoice& c : g->choices)
                    if (std::string_view(c.name) == name) same = &c;
            if (same)
                out = (out & ~g->mask) | same->bits;
            else if (i != choiceIndex(f, fromBlank))
                lost = true;
        } else {
            const bool on = switchOn(f, word);
            if (g && g->kind == ConfigField::Switch)
                out = (out & ~g->mask) | (on ? g->onBits : g->offBits);
            else if (on != switchOn(f, fromBlank))
                lost = true;
        }
    }
    return normalizedConfig(to, out);
}

// The first index from `size` on whose value is not blank, or -1.
int firstUsedBeyond(const std::vector<int>& values, int size, int blank)
{
    for (int i = size; i < static_cast<int>(values.size()); ++i)
        if (values[static_cast<std::size_t>(i)] != blank) return i;
    return -1;
}

QString partName(const Part& p)
{
    return QString::fromLatin1(p.name);
}

} // namespace

void TMainForm::buildChipMenu()
{
    ChoiceButtons = {RadioButton1, RadioButton2, RadioButton3, RadioButton4};
    SwitchBoxes = {CheckBox1, CheckBox2, CheckBox3};
    for (QWidget* w :
         std::initializer_list<QWidget*>{StaticText1, RadioButton1, RadioButton2, RadioButton3, RadioButton4,
                                         StaticText2, CheckBox1, CheckBox2, CheckBox3})
        m_classicPlaces.emplace_back(w, w->geometry());

    DeviceMenu->addSeparator();
    ChipMenu = DeviceMenu->addMenu(tr("&Chip"));
    auto* group = new QActionGroup(this);
    group->setExclusive(true);
    for (const Part& p : allParts()) {
        QAction* a = ChipMenu->addAction(partName(p));
        a->setCheckable(true);
        a->setChecked(&p == m_part);
        group->addAction(a);
        const Part* part = &p;
        connect(a, &QAction::triggered, this, [this, part] { guarded([this, part] { choosePart(*part); }); });
        ChipItems.push_back(a);
    }

    // A panel of its own right of the port's, for every part not laid out as the PIC16F84 (whose
    // status bar stays as it is).
    ChipPanel = new QLabel(StatusBar1);
    ChipPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    StatusBar1->insertWidget(1, ChipPanel);
    ChipPanel->hide();
}

void TMainForm::setPart(const Part& part)
{
    // As New does: the editors close, and what they closed is checked on the blank image; an
    // edit whose row went with the part's memory has nothing left to check.
    m_blanking = true;
    endCellEditing();
    m_part = &part;
    layOutForPart();
    ClearCode();
    ClearEeprom();
    ClearIdent();
    ClearConfig();
    m_blanking = false;
    dropGoneEdits();
    settleClosedEdits();
}

void TMainForm::dropGoneEdits()
{
    std::erase_if(m_closedWhileBlanking, [this](TStringGrid* grid) {
        const EditRecord& r = grid == CodeGrid ? CodeEdit : grid == EpromGrid ? EpromEdit : IdentEdit;
        return r.row >= grid->rowCount();
    });
}

void TMainForm::choosePart(const Part& part)
{
    const auto checkMenu = [this] {
        for (std::size_t i = 0; i < ChipItems.size(); ++i)
            ChipItems[i]->setChecked(&allParts()[i] == m_part);
    };
    if (m_engine->Mode != ModeIdle || &part == m_part) {
        checkMenu();
        return;
    }
    // An entry still being typed is settled first: the image is read next.
    endCellEditing();
    CheckEdits();
    const Part& from = *m_part;
    std::vector<int> code, eeprom, ident;
    for (int i = 0; i < from.codeWords; ++i)
        code.push_back(GetCode(i));
    for (int i = 0; i < from.eepromBytes; ++i)
        eeprom.push_back(GetEeprom(i));
    for (int i = 0; i < from.identWords; ++i)
        ident.push_back(GetIdent(i));
    const int config = GetConfig();
    bool configLost = false;
    const std::uint16_t carried = carriedConfig(from, static_cast<std::uint32_t>(config), part, configLost);

    QStringList lost;
    if (const int at = firstUsedBeyond(code, part.codeWords, kBlankWord); at >= 0)
        lost << tr("CODE from %1H").arg(QString::fromStdString(hex4(at)));
    if (const int at = firstUsedBeyond(eeprom, part.eepromBytes, kBlankByte); at >= 0)
        lost << tr("EEPROM from %1H").arg(QString::fromStdString(hex2(at)));
    if (const int at = firstUsedBeyond(ident, part.identWords, kBlankWord); at >= 0)
        lost << tr("ID from %1H").arg(QString::fromStdString(hex4(0x2000 + at)));
    if (configLost) lost << tr("the configuration word %1h").arg(QString::fromStdString(hex4(config)));
    if (!lost.isEmpty()) {
        const QString text =
            tr("The %1 has no room for %2 of the image: choosing it drops that.\nChoose the %1?")
                .arg(partName(part), lost.join(tr(", ")));
        if (showBox(text, tr("Warning."), kMbYesNo) != kIdYes) {
            checkMenu();
            return;
        }
    }
    setPart(part);
    for (int i = 0; i < std::min(from.codeWords, part.codeWords); ++i)
        PutCode(i, code[static_cast<std::size_t>(i)]);
    for (int i = 0; i < std::min(from.eepromBytes, part.eepromBytes); ++i)
        PutEeprom(i, eeprom[static_cast<std::size_t>(i)]);
    for (int i = 0; i < std::min(from.identWords, part.identWords); ++i)
        PutIdent(i, ident[static_cast<std::size_t>(i)]);
    PutConfig(carried);
    // With something dropped the image is no longer its file's: Save asks for a name.
    if (!lost.isEmpty()) {
        m_imageFile.clear();
        m_imageFileName.clear();
    }
}

void TMainForm::layOutForPart()
{
    layOutGrids();
    layOutControlGroup();
    for (std::size_t i = 0; i < ChipItems.size(); ++i)
        ChipItems[i]->setChecked(&allParts()[i] == m_part);
    ChipPanel->setText(" " + partName(*m_part) + " ");
    ChipPanel->setVisible(!sameLayout(*m_part, defaultPart()));
    setSetting("chip", partName(*m_part));
}

void TMainForm::layOutGrids()
{
    const auto scale = [this](int v) { return static_cast<int>(std::trunc(v * m_gridScale)); };
    CodeGrid->setRows(m_part->codeWords / 8, scale(16));
    const int eepromRows = (m_part->eepromBytes + 7) / 8;
    EpromGrid->setRows(eepromRows, scale(16));
    const bool scrolls = eepromRows > kEepromVisibleRows;
    EpromGrid->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // With its scroll bar, the eight value columns give up its width between them.
    int valueWidth = scale(27);
    if (scrolls) {
        const int bar = EpromGrid->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, EpromGrid);
        valueWidth -= (bar + 7) / 8;
    }
    for (int c = 1; c <= 8; ++c)
        EpromGrid->setColWidth(c, valueWidth);
    for (int r = 0; r < CodeGrid->rowCount(); ++r)
        CodeGrid->setCells(0, r, QString::fromStdString(codeRowHeader(r)));
    for (int r = 0; r < EpromGrid->rowCount(); ++r)
        EpromGrid->setCells(0, r, QString::fromStdString(eepromRowHeader(r)));
}

// The part's fields, each with its own name: the choices as radio buttons under " Oscilator: ",
// the switches as check boxes under " Programming mode: ". A part shaped as the PIC16F84 gets the
// PIC16F84's places; one with more fields a compact column of each.
void TMainForm::layOutControlGroup()
{
    const Part& p = *m_part;
    const ConfigField* choice = choiceField(p);
    const std::vector<const ConfigField*> switches = switchFields(p);
    const std::size_t choices = choice ? choice->choices.size() : 0;
    const QFont inner = pixelFont(kMsSansSerif, 12);

    // RadioButton1-4 and CheckBox1-3 stay; the others are made for the part and go with it.
    while (ChoiceButtons.size() > std::max<std::size_t>(choices, 4)) {
        delete ChoiceButtons.back();
        ChoiceButtons.pop_back();
    }
    while (ChoiceButtons.size() < choices) {
        auto* b = new QRadioButton(GroupBox1);
        b->setFont(inner);
        ChoiceButtons.push_back(b);
    }
    while (SwitchBoxes.size() > std::max<std::size_t>(switches.size(), 3)) {
        delete SwitchBoxes.back();
        SwitchBoxes.pop_back();
    }
    while (SwitchBoxes.size() < switches.size()) {
        auto* b = new QCheckBox(GroupBox1);
        b->setFont(inner);
        SwitchBoxes.push_back(b);
    }
    for (std::size_t i = 0; i < ChoiceButtons.size(); ++i) {
        ChoiceButtons[i]->setVisible(i < choices);
        if (i < choices) ChoiceButtons[i]->setText(tr(choice->choices[i].name));
    }
    for (std::size_t i = 0; i < SwitchBoxes.size(); ++i) {
        SwitchBoxes[i]->setVisible(i < switches.size());
        if (i < switches.size()) SwitchBoxes[i]->setText(tr(switches[i]->caption));
    }

    const bool classic = classicShape(p);
    if (classic) {
        for (const auto& [w, place] : m_classicPlaces)
            w->setGeometry(place);
    } else {
        StaticText1->move(kChoiceLeft - 8, kCompactHeadingTop);
        StaticText2->move(std::min(kSwitchLeft - 8, kGroupWidth - kCompactGap - StaticText2->width()),
                          kCompactHeadingTop);
        const int room = kGroupHeight - kCompactBottomMargin - kCompactTop;
        const auto column = [room](auto& controls, std::size_t n, int left, int width) {
            const int step = std::min(24, room / static_cast<int>(std::max<std::size_t>(n, 1)));
            for (std::size_t i = 0; i < n; ++i)
                controls[i]->setGeometry(left, kCompactTop + static_cast<int>(i) * step, width,
                                         std::min(controls[i]->sizeHint().height(), step));
        };
        column(ChoiceButtons, choices, kChoiceLeft, kSwitchLeft - kChoiceLeft - kCompactGap);
        column(SwitchBoxes, switches.size(), kSwitchLeft, kGroupWidth - kSwitchLeft - kCompactGap);
    }
    // What each setting means, where the names are the data sheet's.
    for (std::size_t i = 0; i < choices; ++i)
        ChoiceButtons[i]->setToolTip(classic ? QString() : tr(choice->choices[i].meaning));
    for (std::size_t i = 0; i < switches.size(); ++i)
        SwitchBoxes[i]->setToolTip(classic ? QString() : tr(switches[i]->meaning));

    QWidget* previous = IdentGrid;
    for (std::size_t i = 0; i < choices; ++i) {
        setTabOrder(previous, ChoiceButtons[i]);
        previous = ChoiceButtons[i];
    }
    for (std::size_t i = 0; i < switches.size(); ++i) {
        setTabOrder(previous, SwitchBoxes[i]);
        previous = SwitchBoxes[i];
    }
}

// A configuration word that would keep this programmer out of the chip for good is written only
// when the user says so.
bool TMainForm::lockOutConfirmed()
{
    const int config = GetConfig();
    if (!locksOut(*m_part, static_cast<std::uint32_t>(config))) return true;
    const QString text =
        tr("The configuration word %1h: %2\nWrite it to the %3 all the same?")
            .arg(QString::fromStdString(hex4(config)),
                 QCoreApplication::translate("tornivel", m_part->entry.lockOutWhy), partName(*m_part));
    return showBox(text, tr("Warning."), kMbYesNo) == kIdYes;
}

// After a command has met the chip: a read that took another part says so, and the first
// 16F62xA found brings the socket's note.
void TMainForm::noteChipFound(const Part* before)
{
    QStringList notes, tips;
    if (m_part != before) {
        notes << tr("Read as a %1.").arg(partName(*m_part));
        tips
            << tr("The chip in the programmer is a %1: the image is laid out for it.").arg(partName(*m_part));
    }
    const Part* found = m_engine->chip().part;
    if (found && found->socket.rb4ToGround && !m_socketNoted) {
        m_socketNoted = true;
        notes << tr("Tie RB4 (pin 10) to ground.");
        tips << tr("A %1 needs its RB4 (pin 10) tied to ground in the socket: a blank one has low-voltage "
                   "programming on, and a floating RB4 can reset its address counter.")
                    .arg(partName(*found));
    }
    if (!notes.isEmpty()) showChipNote(" " + notes.join(" "), tips.join("\n"));
}

void TMainForm::showChipNote(const QString& text, const QString& tip)
{
    StatusNote->setText(text);
    StatusNote->setToolTip(tip);
    StatusNote->setProperty("fileNote", false);
    StatusNote->setProperty("chipNote", true);
}
