// The edit commit check: after a grid's in-place editor closes, the typed text is rewritten in
// the cell's canonical form or the old text comes back with a message.
#pragma once

#include <string>
#include <vector>

#include "image/celltext.h"
#include "image/imageaccess.h"
#include "image/messages.h"

namespace tornivel
{

// What the check needs of a grid.
class EditableGrid
{
  public:
    virtual ~EditableGrid() = default;
    virtual bool editorMode() const = 0;
    virtual std::string cellText(int col, int row) const = 0;
    virtual void setCellText(int col, int row, const std::string& text) = 0;
};

// Per grid: whether the editor was open at the last check, the cell and text the open editor
// opened on, and the messages of closes that failed the check and have not been shown yet.
struct EditRecord {
    bool editing = false;
    bool changed = false; // an editor opened or closed since the last check
    int col = 0;
    int row = 0;
    std::string text;
    std::vector<std::string> messages;

    // The get-edit-text event: remember the cell and its text as the editor opens.
    void remember(int c, int r, const std::string& t)
    {
        col = c;
        row = r;
        text = t;
        changed = true;
    }
};

// The editor of `grid` has just closed: its cell is checked at once, however the editor closed
// (Enter, Tab, a click elsewhere, a focus change, a command) and whatever events come next, so
// that no text that fails the check stays in a cell. The typed text is rewritten in the cell's
// canonical form, or the text the editor opened on comes back and the message waits for the next
// checkEdit.
void editorClosed(EditableGrid& grid, EditRecord& record, Region region);

// Runs the check for one grid: shows the messages of closes that failed. Returns true when an
// editor opened or closed since the last check.
bool checkEdit(EditableGrid& grid, EditRecord& record, Region region, AppHost& host);

} // namespace tornivel
