#include "image/editcheck.h"

namespace tornivel
{

bool checkEdit(EditableGrid& grid, EditRecord& record, Region region, AppHost& host)
{
    const bool open = grid.editorMode();
    if (open == record.editing) return false;
    record.editing = open; // first, so that each open and each close is handled once
    if (open) return true;

    const std::string entry = entryOf(grid.cellText(record.col, record.row));
    if (auto value = acceptEntry(entry, regionLimit(region))) {
        grid.setCellText(record.col, record.row, formatCell(region, *value));
    } else {
        grid.setCellText(record.col, record.row, record.text);
        host.messageBox("Value '" + entry + "' not correct.", kCommandErrorCaption, kMbOk);
    }
    return true;
}

} // namespace tornivel
