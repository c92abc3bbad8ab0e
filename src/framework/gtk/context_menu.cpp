/*
 * Filters a WebKit context menu in one pass that sorts its items into kept and dropped, then
 * removes the dropped ones and tells whether anything is left.
 */
#include "framework/gtk/context_menu.hpp"

#include <vector>

namespace framework::gtk {
namespace {

bool is_edit_action(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool keep_edit_items(WebKitContextMenu* menu) {
    std::vector<WebKitContextMenuItem*> kept;
    std::vector<WebKitContextMenuItem*> dropped;
    WebKitContextMenuItem* pending = nullptr;  // a separator, kept only between two kept items
    for (GList* entry = webkit_context_menu_get_items(menu); entry != nullptr; entry = entry->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(entry->data);
        if (webkit_context_menu_item_is_separator(item)) {
            // Of several separators in a row, the last one stays pending and the earlier ones are
            // dropped.
            if (pending != nullptr) dropped.push_back(pending);
            pending = item;
        } else if (webkit_context_menu_item_get_submenu(item) == nullptr &&
                   is_edit_action(webkit_context_menu_item_get_stock_action(item))) {
            // With nothing kept yet, the separator would lead the menu, so it is dropped. Dropped
            // items leave it pending: cut, separator, reload, select all keeps the separator.
            if (pending != nullptr) (kept.empty() ? dropped : kept).push_back(pending);
            pending = nullptr;
            kept.push_back(item);
        } else {
            dropped.push_back(item);
        }
    }
    if (pending != nullptr) dropped.push_back(pending);
    // Removal waits until the walk is over, because it changes the list that the loop follows.
    for (auto* item : dropped) webkit_context_menu_remove(menu, item);
    return !kept.empty();
}

}  // namespace framework::gtk
