#pragma once

#include <webkit2/webkit2.h>

namespace framework::gtk {

// Leaves in `menu` only the editing commands (cut, copy, paste, paste as plain
// text, delete, select all) with a separator between groups that had one:
// the page is the whole program, so nothing that navigates, reloads, opens a
// window, saves or inspects is offered. True when any item is left.
bool keep_edit_items(WebKitContextMenu* menu);

}  // namespace framework::gtk
