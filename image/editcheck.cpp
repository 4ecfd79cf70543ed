#include "image/editcheck.h"

namespace tornivel
{

void editorClosed(EditableGrid& grid, EditRecord& record, Region region)
{
    record.changed = true;
    const std::string entry = entryOf(grid.cellText(record.col, record.row));
    if (auto value = acceptEntry(entry, regionLimit(region))) {
        grid.setCellText(record.col, record.row, formatCell(region, *value));
    } else {
        grid.setCellText(record.col, record.row, record.text);
        record.messages.push_back(fillIn(kValueNotCorrect, {entry}));
    }
}

bool checkEdit(EditableGrid& grid, EditRecord& record, Region, AppHost& host)
{
    record.editing = grid.editorMode();
    const bool changed = record.changed;
    record.changed = false;
    // Taken first: a box's own event loop may close another editor, whose message comes next.
    while (!record.messages.empty()) {
        const std::string text = record.messages.front();
        record.messages.erase(record.messages.begin());
        host.messageBox(text, kCommandErrorCaption, kMbOk);
    }
    return changed;
}

} // namespace tornivel
