#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvix {

inline constexpr std::size_t kMaxManifestBodyBytes = 65'536;
inline constexpr std::size_t kMaxSignatureBytes = 8'192;
inline constexpr std::size_t kMaxNotesBytes = 8'000;
inline constexpr std::size_t kMaxPubDateBytes = 64;
inline constexpr std::size_t kSha256HexDigits = 64;
inline constexpr std::uint64_t kMaxInstallerBytes = 268'435'456;

// The update service's description of a release, as read (bounds are
// checked by check_manifest_bounds once the version is known to be newer).
struct ReleaseManifest {
    std::string version;
    std::string url;
    std::string signature;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::optional<std::string> sha256;
    std::optional<std::uint64_t> size;
};

// Nothing when the text is not one object of exactly these members with
// their types (optional ones may be null), or when a member is repeated.
std::optional<ReleaseManifest> parse_release_manifest(std::string_view body);

// The length rules of the signature, notes, date, digest and size.
bool check_manifest_bounds(const ReleaseManifest& manifest);

// Release notes without control characters other than tab and line feed.
std::string sanitize_release_notes(std::string_view notes);

}  // namespace orvix
