/*
 * Parses release versions in one canonical spelling and orders them by Semantic Versioning
 * precedence. The text is cut at its first dash into three numbers and the pre-release
 * identifiers, each part is checked, and the result is printed back and compared with the input.
 * Comparison relies on those checks: without leading zeros, numeric identifiers can be compared as
 * text of any length.
 */
#include "zelto_updater/semantic_version.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

#include "lib/ascii.hpp"

namespace orvix {
namespace {

bool is_identifier_character(char c) { return is_ascii_alnum(c) || c == '-'; }
// True for an empty text as well, so the callers that validate input test for emptiness first.
bool is_numeric(std::string_view text) { return std::ranges::all_of(text, is_ascii_digit); }

// A numeric part: digits only, no leading zero, within 64 bits.
std::optional<std::uint64_t> read_number(std::string_view text) {
    if (text.empty() || !is_numeric(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits alone may still not fit: 18446744073709551616 is one past the 64-bit range and is
    // refused here.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Gives at least one part, and empty parts are kept: "beta..1" yields "beta", "" and "1", which
// lets the callers refuse the empty one.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

bool valid_pre_release_identifier(std::string_view part) {
    if (part.empty() || !std::ranges::all_of(part, is_identifier_character)) return false;
    // A leading zero matters in a numeric identifier only: "01" is refused, while "0" and "0a" are
    // fine.
    return !is_numeric(part) || part.size() == 1 || part.front() != '0';
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    const bool a_numeric = is_numeric(a);
    const bool b_numeric = is_numeric(b);
    if (a_numeric && b_numeric) {
        // Without leading zeros, a longer number is a larger one.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a <=> b;
    }
    // A numeric identifier ranks below one with letters or dashes, so 1.0.0-1 comes before
    // 1.0.0-a.
    if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    return a <=> b;
}

}  // namespace

std::string SemanticVersion::text() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (std::size_t i = 0; i < pre_release.size(); ++i) out += (i == 0 ? "-" : ".") + pre_release[i];
    return out;
}

std::optional<SemanticVersion> parse_release_version(std::string_view text) {
    if (text.size() > kMaxReleaseVersionBytes || text.find('+') != std::string_view::npos) return std::nullopt;
    // Later dashes belong to the identifiers: "1.0.0-alpha-1.x.7" gives the numbers 1.0.0 and then
    // "alpha-1", "x" and "7".
    const auto dash = text.find('-');
    const auto core = split(text.substr(0, dash), '.');
    if (core.size() != 3) return std::nullopt;
    const auto major = read_number(core[0]);
    const auto minor = read_number(core[1]);
    const auto patch = read_number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    SemanticVersion version{*major, *minor, *patch, {}};
    if (dash != std::string_view::npos) {
        for (const auto part : split(text.substr(dash + 1), '.')) {
            if (!valid_pre_release_identifier(part)) return std::nullopt;
            version.pre_release.emplace_back(part);
        }
    }
    if (version.text() != text) return std::nullopt;
    return version;
}

std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
    if (const auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); order != 0) {
        return order;
    }
    if (a.pre_release.empty() || b.pre_release.empty()) {
        // A release ranks above its pre-releases.
        return a.pre_release.empty() <=> b.pre_release.empty();
    }
    const auto shared = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < shared; ++i) {
        if (const auto order = compare_identifier(a.pre_release[i], b.pre_release[i]); order != 0) return order;
    }
    // With the shared identifiers equal, the longer list wins: alpha ranks below alpha.1.
    return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace orvix
