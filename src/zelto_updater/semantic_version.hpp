#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvix {

inline constexpr std::size_t kMaxReleaseVersionBytes = 80;

// A Semantic Versioning 2.0.0 version without build metadata.
struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers, empty for a release

    std::string text() const;
};

// The version of a release manifest: at most kMaxReleaseVersionBytes, in
// canonical form (printing it gives the text back), no leading "v", no "+".
std::optional<SemanticVersion> parse_release_version(std::string_view text);

// Precedence: numbers first, then a pre-release below its release, then the
// pre-release identifiers field by field.
std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace orvix
