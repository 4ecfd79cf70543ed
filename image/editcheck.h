// The edit commit check: after a grid's in-place editor closes, the typed text is rewritten in
// the cell's canonical form or the old text comes back with a message.
#pragma once

#include <string>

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

// Per grid: whether the editor was open at the last check, and the cell and text it opened on.
struct EditRecord {
    bool editing = false;
    int col = 0;
    int row = 0;
    std::string text;

    // The editor has closed. If no check saw it open (it opened and closed between two checks),
    // the record is marked open so that the next check still handles the close.
    void editorClosed() { editing = true; }

    // The get-edit-text event: remember the cell and its text as the editor opens.
    void remember(int c, int r, const std::string& t)
    {
        col = c;
        row = r;
        text = t;
    }
};

// Runs the check for one grid. Returns true when the editor opened or closed since the last check.
bool checkEdit(EditableGrid& grid, EditRecord& record, Region region, AppHost& host);

} // namespace tornivel
