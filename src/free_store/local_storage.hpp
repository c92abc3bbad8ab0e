#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "framework/core/json.hpp"

namespace orvix {

inline constexpr std::string_view kLocalStorageFormat = "quolvane-zelto-local-storage";
inline constexpr std::string_view kLocalStorageDamagedText =
    "El almacenamiento local está dañado. Conserva la base original para recuperación.";
// Deepest nesting of a workspace or a stored text that is walked.
inline constexpr std::size_t kMaxWorkspaceDepth = 128;

// The stored text of a workspace: the text as received, or, when some picture
// occurs more than once and it comes out shorter, an envelope keeping each
// picture once by its hash.
std::expected<std::string, std::string> encode_local_storage(std::string_view text, const framework::Json& parsed);

// The workspace text of a stored text: a plain workspace unchanged, an
// envelope with its pictures put back (compact, members in key order).
std::expected<std::string, std::string> decode_local_storage(std::string_view stored);

// Whether the stored text decodes, without writing the workspace out.
std::expected<void, std::string> check_local_storage(std::string_view stored);

}  // namespace orvix
