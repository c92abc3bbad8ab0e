/*
 * Builds real WebKit menus from lists of actions, filters them with keep_edit_items and reads them
 * back as lists to compare. menu_of and actions are inverses for the items used here, with the
 * same value standing for a separator in both, so a case can be written as two plain lists.
 */
#include "framework/gtk/context_menu.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace framework::gtk {
namespace {

constexpr WebKitContextMenuAction kSeparator = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;

// The menu as a list of actions, a separator written as NO_ACTION.
std::vector<WebKitContextMenuAction> actions(WebKitContextMenu* menu) {
    std::vector<WebKitContextMenuAction> out;
    for (GList* entry = webkit_context_menu_get_items(menu); entry != nullptr; entry = entry->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(entry->data);
        out.push_back(webkit_context_menu_item_is_separator(item) ? kSeparator
                                                                   : webkit_context_menu_item_get_stock_action(item));
    }
    return out;
}

// The caller owns the returned menu and must unref it. The items need no unref of their own, as
// they start with a floating reference that the menu takes over.
WebKitContextMenu* menu_of(const std::vector<WebKitContextMenuAction>& items) {
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (const auto action : items) {
        webkit_context_menu_append(menu, action == kSeparator ? webkit_context_menu_item_new_separator()
                                                              : webkit_context_menu_item_new_from_stock_action(action));
    }
    return menu;
}

TEST(ContextMenu, KeepsOnlyTheEditCommands) {
    struct Case {
        std::string name;
        std::vector<WebKitContextMenuAction> offered;
        std::vector<WebKitContextMenuAction> kept;
    };
    // In the last case the first separator is dropped because nothing is kept before it. After
    // copy, the second of the two neighbouring separators displaces the first, and then finds no
    // kept item behind it, so copy stands alone. In the text field case, the separator between
    // delete and select all stays and the one after select all goes.
    const std::vector<Case> cases = {
        {"a text field",
         {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
          WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSeparator,
          WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
         {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
          WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}},
        {"the page itself",
         {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
          WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
         {}},
        {"a link and an image",
         {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
          WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, kSeparator,
          WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK},
         {}},
        {"selected text beside navigation",
         {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator, kSeparator,
          WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
         {WEBKIT_CONTEXT_MENU_ACTION_COPY}},
    };
    for (const auto& c : cases) {
        WebKitContextMenu* menu = menu_of(c.offered);
        // Must come before actions, since it edits the menu in place. The expected result follows
        // from the expected list: false exactly when that list is empty.
        EXPECT_EQ(keep_edit_items(menu), !c.kept.empty()) << c.name;
        EXPECT_EQ(actions(menu), c.kept) << c.name;
        g_object_unref(menu);
    }
}

}  // namespace
}  // namespace framework::gtk
