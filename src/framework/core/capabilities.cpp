/*
 * Turns the permission strings of a configuration into per-window sets of granted operations and
 * answers whether a call may run. A static table lists the known operations by group; resolve
 * checks each permission against it and stores one grant per window a capability names. Later
 * queries read only those grants, matching keys of the form "group|operation". Resolution is all
 * or nothing: the first permission that matches no table entry yields an error text instead of a
 * set.
 */
#include "framework/core/capabilities.hpp"

#include <algorithm>

namespace framework {
namespace {

constexpr std::string_view kDefaultSet = "default";
constexpr std::string_view kAllowPrefix = "allow-";

// The table spells operations with underscores and permissions spell them with dashes, so
// "set_min_size" has to become "set-min-size" before the two can be compared.
std::string dashed(std::string_view operation) {
    std::string out(operation);
    std::ranges::replace(out, '_', '-');
    return out;
}

// Null means no such group. Otherwise the pointer goes into the static table, so it stays valid
// after the name it was looked up by is gone.
const BuiltinGroup* find_group(std::string_view name) {
    const auto& groups = builtin_groups();
    const auto it = std::ranges::find(groups, name, &BuiltinGroup::name);
    return it == groups.end() ? nullptr : &*it;
}

std::string unknown_permission_text(std::string_view capability, std::string_view permission) {
    return "capability " + std::string(capability) + " names an unknown permission " + std::string(permission);
}

}  // namespace

const std::vector<BuiltinGroup>& builtin_groups() {
    // Built once, on the first call. An operation listed here without being granted stays refused;
    // one missing here cannot be named by a permission at all, and resolving it fails.
    static const std::vector<BuiltinGroup> groups = {
        {"app",
         {"version", "name", "framework_version", "identifier", "bundle_type", "register_listener",
          "remove_listener", "supports_multiple_windows"},
         {"app_show", "app_hide", "default_window_icon", "set_app_theme", "exit", "restart"}},
        {"event", {"listen", "unlisten", "emit", "emit_to"}, {}},
        {"image", {"new", "from_bytes", "from_path", "rgba", "size"}, {}},
        {"menu",
         {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
          "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled",
          "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked",
          "set_checked", "set_icon"},
         {}},
        {"path",
         {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}, {}},
        {"resources", {"close"}, {}},
        {"tray",
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
          "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"},
         {}},
        {"webview",
         {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"},
         {"create_webview", "create_webview_window", "webview_close", "set_webview_size", "set_webview_position",
          "set_webview_focus", "set_webview_zoom", "print", "reparent", "clear_all_browsing_data"}},
        {"window",
         {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
          "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
          "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title",
          "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position",
          "theme", "is_always_on_top", "is_always_on_bottom", "is_content_protected", "internal_toggle_maximize"},
         {"create", "center", "request_user_attention", "set_resizable", "set_maximizable", "set_minimizable",
          "set_closable", "set_title", "maximize", "unmaximize", "minimize", "unminimize", "show", "hide", "close",
          "destroy", "set_decorations", "set_shadow", "set_always_on_top", "set_always_on_bottom",
          "set_content_protected", "set_size", "set_min_size", "set_max_size", "set_position", "set_fullscreen",
          "set_focus", "set_icon", "set_skip_taskbar", "set_cursor_grab", "set_cursor_visible",
          "set_cursor_icon", "set_cursor_position", "set_ignore_cursor_events", "start_dragging",
          "start_resize_dragging", "toggle_maximize", "set_background_color", "set_enabled",
          "set_visible_on_all_workspaces", "set_content_covered"}},
        {"updater", {}, {"check", "download", "install", "download_and_install"}},
    };
    return groups;
}

std::expected<CapabilitySet, std::string> CapabilitySet::resolve(const std::vector<Capability>& capabilities) {
    CapabilitySet set;
    for (const auto& capability : capabilities) {
        // Collected per capability. As a set it absorbs overlaps: "window:default" together with
        // "window:allow-is-fullscreen" holds "window|is_fullscreen" once.
        std::set<std::string> operations;
        for (const auto& permission : capability.permissions) {
            const auto colon = permission.find(':');
            // A permission without a colon takes the same path as an unknown group, which also
            // keeps colon + 1 below from being computed on npos.
            const auto* group = colon == std::string::npos ? nullptr : find_group(permission.substr(0, colon));
            if (group == nullptr) return std::unexpected(unknown_permission_text(capability.identifier, permission));
            const std::string_view rest = std::string_view(permission).substr(colon + 1);
            // A group with no defaults still resolves here: "updater:default" is accepted and
            // grants nothing.
            if (rest == kDefaultSet) {
                for (const auto operation : group->defaults) {
                    operations.insert(std::string(group->name) + "|" + std::string(operation));
                }
                continue;
            }
            bool known = false;
            // Both lists are searched, so a single default operation can be granted without the
            // rest, as "event:allow-listen" does.
            for (const auto& list : {group->defaults, group->others}) {
                for (const auto operation : list) {
                    if (rest == std::string(kAllowPrefix) + dashed(operation)) {
                        operations.insert(std::string(group->name) + "|" + std::string(operation));
                        known = true;
                    }
                }
            }
            if (!known) return std::unexpected(unknown_permission_text(capability.identifier, permission));
        }
        // Each window gets its own copy of the operations along with the page restriction. Grants
        // from different capabilities are not merged, so one capability's own_page_only never
        // affects another's operations. A capability without windows is still checked but grants
        // nothing.
        for (const auto& window : capability.windows) {
            set.grants_.push_back(Grant{window, capability.own_page_only, operations});
        }
    }
    return set;
}

// One grant must satisfy all three conditions by itself: the exact window label, the page rule and
// the operation. For "window" and "close" the key is "window|close". Unknown windows, groups or
// operations simply match nothing and give false.
bool CapabilitySet::allows(std::string_view window_label, bool own_page, std::string_view group,
                           std::string_view operation) const {
    const std::string key = std::string(group) + "|" + std::string(operation);
    return std::ranges::any_of(grants_, [&](const Grant& grant) {
        return grant.window == window_label && (own_page || !grant.own_page_only) && grant.operations.contains(key);
    });
}

// Joins the operations of all grants for the window, including those restricted to the program's
// own page, so it can list more than allows accepts for another page.
std::set<std::string> CapabilitySet::granted(std::string_view window_label) const {
    std::set<std::string> out;
    for (const auto& grant : grants_) {
        if (grant.window == window_label) out.insert(grant.operations.begin(), grant.operations.end());
    }
    return out;
}

}  // namespace framework
