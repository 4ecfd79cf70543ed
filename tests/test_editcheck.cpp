#include <gtest/gtest.h>

#include <map>

#include "chips/identify.h"
#include "hosts.h"
#include "image/celltext.h"
#include "image/editcheck.h"
#include "operations/engine.h"

using namespace tornivel;

namespace
{
class FakeGrid : public EditableGrid
{
  public:
    bool open = false;
    std::map<std::pair<int, int>, std::string> cells;
    bool editorMode() const override { return open; }
    std::string cellText(int col, int row) const override
    {
        auto it = cells.find({col, row});
        return it == cells.end() ? std::string() : it->second;
    }
    void setCellText(int col, int row, const std::string& text) override { cells[{col, row}] = text; }
};

// The user opens the editor on (col, row), types `typed`, and closes it; a check runs at each step.
void edit(FakeGrid& g, EditRecord& rec, test::RecordingHost& host, const std::string& typed,
          bool checkWhileOpen = true)
{
    g.open = true;
    rec.remember(2, 1, g.cellText(2, 1));
    if (checkWhileOpen) {
        EXPECT_TRUE(checkEdit(g, rec, Region::Code, host));
    }
    g.cells[{2, 1}] = typed;
    g.open = false;
    editorClosed(g, rec, Region::Code);
    EXPECT_TRUE(checkEdit(g, rec, Region::Code, host));
}
} // namespace

TEST(EditCheck, AcceptsRewritesOrRestores)
{
    FakeGrid g;
    g.cells[{2, 1}] = " 0123";
    EditRecord rec;
    test::RecordingHost host;
    EXPECT_FALSE(checkEdit(g, rec, Region::Code, host)); // nothing happened: one comparison, no cell touched

    edit(g, rec, host, "  1a ");
    EXPECT_EQ(g.cellText(2, 1), " 001A");
    EXPECT_TRUE(host.messages.empty());

    edit(g, rec, host, "4000");
    EXPECT_EQ(g.cellText(2, 1), " 001A"); // the text from before the edit
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], (test::Message{"Value '4000' not correct.", "Command error.", kMbOk}));

    edit(g, rec, host, " 001A"); // unchanged: rewritten with the same text
    EXPECT_EQ(g.cellText(2, 1), " 001A");
    EXPECT_EQ(host.messages.size(), 1u);
    EXPECT_FALSE(checkEdit(g, rec, Region::Code, host)); // each close is handled once
}

TEST(EditCheck, AnEditNoCheckSawOpenIsStillChecked)
{
    FakeGrid g;
    g.cells[{2, 1}] = " 3FFF";
    EditRecord rec;
    test::RecordingHost host;
    edit(g, rec, host, "zz", false);
    EXPECT_EQ(g.cellText(2, 1), " 3FFF");
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text, "Value 'zz' not correct.");
}

TEST(EditCheck, AnEditorThatOpensRightAfterAFailedCloseDoesNotHideIt)
{
    // Typed into one cell, then a click on the next: the second editor opens before any check
    // runs (a stalled window, events queued). The first cell is checked as its editor closes,
    // so the second editor's opening cannot take its place, and the message still comes.
    FakeGrid g;
    g.cells[{2, 1}] = " 3FFF";
    g.cells[{3, 1}] = " 3FFF";
    EditRecord rec;
    test::RecordingHost host;
    g.open = true;
    rec.remember(2, 1, g.cellText(2, 1));
    g.cells[{2, 1}] = "zz";
    editorClosed(g, rec, Region::Code);   // the click closes the first editor ...
    rec.remember(3, 1, g.cellText(3, 1)); // ... and opens the next at once
    EXPECT_EQ(g.cellText(2, 1), " 3FFF"); // never left unchecked
    g.cells[{3, 1}] = "1";
    g.open = false;
    editorClosed(g, rec, Region::Code); // Enter
    EXPECT_TRUE(checkEdit(g, rec, Region::Code, host));
    EXPECT_EQ(g.cellText(2, 1), " 3FFF");
    EXPECT_EQ(g.cellText(3, 1), " 0001");
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text, "Value 'zz' not correct.");
}

// ---- the texts as a translation holds them

TEST(TextPatterns, EveryTextWithValuesIsTakenApartIntoItsPatternAndValues)
{
    struct Case {
        const char* name;
        std::string text; // as the core makes it
        const char* pattern;
        std::vector<std::string> values;
    };
    const Case cases[] = {
        {"refused entry", fillIn(kValueNotCorrect, {"0x12"}), kValueNotCorrect, {"0x12"}},
        {"empty entry", fillIn(kValueNotCorrect, {""}), kValueNotCorrect, {""}},
        {"entry with the text's own end",
         fillIn(kValueNotCorrect, {"' not correct."}),
         kValueNotCorrect,
         {"' not correct."}},
        {"file", kOpenFilePrefix + std::string("/tmp/a %2 b.hex"), kOpenFileText, {"/tmp/a %2 b.hex"}},
        {"port",
         [] {
             PortProbe p;
             p.outcome = PortProbe::Found;
             p.name = "/dev/ttyUSB0";
             return portPanelText({p});
         }(),
         kPortText,
         {"/dev/ttyUSB0"}},
        {"code address", codeAddressLabel(0x3FF), kCodeAddressText, {"03FF"}},
        {"EEPROM address", eepromAddressLabel(0x3F), kEepromAddressText, {"3F"}},
        {"verify note",
         mismatchText({Mismatch::Ident, 2, 0x1234, 0x0FFF}),
         kMismatchText,
         {"1234", "0FFF", "2002"}},
        {"another part",
         wrongChipText(identifyChip(0x0563), *findPart("PIC16C84")),
         kChipIsAnother,
         {"PIC16F84A", "0563", "PIC16C84"}},
        {"an unknown ID",
         wrongChipText(identifyChip(0x2A40), *findPart("PIC16F84")),
         kChipOfUnknownId,
         {"2A40", "PIC16F84"}},
        {"no ID",
         wrongChipText(identifyChip(0x3FFF), *findPart("PIC16F84A")),
         kChipWithoutId,
         {"PIC16F84, PIC16F83 or PIC16C84", "PIC16F84A"}},
        {"no file", kNoFileText, kNoFileText, {}},
        {"from the chip", kFromDeviceText, kFromDeviceText, {}},
        {"no port", kPortNone, kPortNone, {}},
        {"a fixed text", "CODE verify error.", "CODE verify error.", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PatternedText p = patternOf(c.text);
        EXPECT_EQ(p.pattern, c.pattern);
        EXPECT_EQ(p.values, c.values);
        EXPECT_EQ(fillIn(p.pattern, p.values), c.text); // nothing lost on the way
    }
}

TEST(TextPatterns, AValueIsFilledInOnceWhereverTheTranslationPutsIt)
{
    EXPECT_EQ(fillIn("%3: %1 / %2", {"a%2", "b", "c"}), "c: a%2 / b");
    EXPECT_EQ(fillIn("100% %1 %4", {"x"}), "100% x %4"); // no value: left as it stands
}
