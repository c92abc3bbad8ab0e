/*
 * Looks an identifier up in a small constant table by exact, case-sensitive match; the ".dev"
 * identifiers share the kind of those without the suffix, and an unlisted one gives nothing.
 */
#include "lib/app_kind.hpp"

#include <array>
#include <utility>

namespace orvix {
namespace {

constexpr std::array<std::pair<std::string_view, AppKind>, 4> kIdentifiers = {{
    {"com.quolvane.zelto", AppKind::zelto},
    {"com.quolvane.zelto.dev", AppKind::zelto},
    {"com.quolvane.orvix", AppKind::orvix},
    {"com.quolvane.orvix.dev", AppKind::orvix},
}};

}  // namespace

std::optional<AppKind> application_kind(std::string_view identifier) {
    for (const auto& [name, kind] : kIdentifiers) {
        if (name == identifier) return kind;
    }
    return std::nullopt;
}

}  // namespace orvix
