/*
 * Reads three top-level members of a demo document and decides whether it may be saved over
 * expected_revision.
 */
#include "demo_state/demo_check.hpp"

#include <limits>

#include "lib/top_level_members.hpp"

namespace orvix {

DemoCheck check_demo_snapshot(std::string_view payload, std::uint64_t expected_revision) {
    const auto read = read_top_level_members(payload, {"mode", "version", "revision"});
    if (!read) return DemoCheck::not_json;
    const auto* mode = read->find("mode");
    const auto* version = read->find("version");
    const auto* revision = read->find("revision");
    // At the top of the unsigned range no integer is expected_revision + 1.
    const bool revision_matches = expected_revision != std::numeric_limits<std::uint64_t>::max() &&
                                  revision != nullptr && revision->count == expected_revision + 1;
    const bool demo = mode != nullptr && mode->text == "demo";
    // Text that parses but is not an object, such as [], ends here and not as not_json. With
    // expected_revision 4, only a document whose revision is 5 passes.
    if (!read->root_is_object || !demo || version == nullptr || version->count != 1u || !revision_matches) {
        return DemoCheck::not_versioned_demo;
    }
    return DemoCheck::valid;
}

}  // namespace orvix
