#include "scoped_state/envelope_check.hpp"

#include <limits>

#include "lib/top_level_members.hpp"

namespace orvix {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The page reads a stored envelope with JSON.parse, which refuses a leading
// byte order mark and anything after the document, while the reader here
// skips the mark and stops at a NUL. No JSON document holds either byte
// outside those places, so both are refused wherever they are.
bool is_one_document_for_the_page(std::string_view payload) {
    return !payload.starts_with(kByteOrderMark) && payload.find('\0') == std::string_view::npos;
}

}  // namespace

EnvelopeCheck check_envelope(std::string_view payload, std::uint64_t expected_revision) {
    if (!is_one_document_for_the_page(payload)) return EnvelopeCheck::not_json;
    const auto read = read_top_level_members(payload, {"revision", "data"});
    if (!read) return EnvelopeCheck::not_json;
    const auto* revision = read->find("revision");
    const auto* data = read->find("data");
    // At the top of the unsigned range no integer is expected_revision + 1.
    const bool revision_matches = expected_revision != std::numeric_limits<std::uint64_t>::max() &&
                                  revision != nullptr && revision->count == expected_revision + 1;
    if (!read->root_is_object || !revision_matches || data == nullptr || !data->object) {
        return EnvelopeCheck::wrong_revision;
    }
    return EnvelopeCheck::valid;
}

}  // namespace orvix
