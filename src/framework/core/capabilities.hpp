#pragma once

#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

// One capability as the configuration names it: which windows, whether only
// the program's own page, and the permissions it grants ("window:default",
// "window:allow-set-fullscreen").
struct Capability {
    std::string identifier;
    std::vector<std::string> windows;
    bool own_page_only = true;
    std::vector<std::string> permissions;
};

// The built-in operations the framework offers, by group, and each group's
// default set: the manifests permissions are resolved against.
struct BuiltinGroup {
    std::string_view name;
    std::vector<std::string_view> defaults;
    std::vector<std::string_view> others;
};
const std::vector<BuiltinGroup>& builtin_groups();

// Granted built-in operations ("group|operation") per window, resolved from
// capabilities. An empty set allows nothing.
class CapabilitySet {
public:
    static std::expected<CapabilitySet, std::string> resolve(const std::vector<Capability>& capabilities);

    bool allows(std::string_view window_label, bool own_page, std::string_view group,
                std::string_view operation) const;
    // Operations granted to `window_label` on the program's own page.
    std::set<std::string> granted(std::string_view window_label) const;

private:
    struct Grant {
        std::string window;
        bool own_page_only;
        std::set<std::string> operations;
    };
    std::vector<Grant> grants_;
};

}  // namespace framework
