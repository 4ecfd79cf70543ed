#include <gtest/gtest.h>

#include <map>

#include "hosts.h"
#include "image/editcheck.h"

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
