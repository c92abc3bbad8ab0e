/*
 * Reads the update service's JSON into a manifest in two separate steps. Parsing settles the
 * shape: known members, right types, required texts present. The bounds check then judges lengths,
 * digest and size, and a caller must run it itself, since a parsed manifest may still hold an
 * empty signature or a size of 0. Cleaning the notes is a third step, for text about to be shown.
 */
#include "zelto_updater/release_manifest.hpp"

#include <algorithm>
#include <array>

#include "framework/core/json.hpp"
#include "lib/ascii.hpp"
#include "lib/unrepeated_object.hpp"

namespace orvix {
namespace {

using framework::Json;

constexpr std::array<std::string_view, 7> kMembers = {"version", "url",    "signature", "notes",
                                                      "pub_date", "sha256", "size"};
constexpr std::uint64_t kMinSize = 1;

// A required text, or an optional one (absent or null).
bool read_text(const Json& root, std::string_view name, std::optional<std::string>& out) {
    const auto found = root.find(name);
    // Absent and null both succeed and leave `out` empty, so the caller has to test the required
    // texts afterwards.
    if (found == root.end() || found->is_null()) return true;
    if (!found->is_string()) return false;
    out = found->get<std::string>();
    return true;
}

}  // namespace

std::optional<ReleaseManifest> parse_release_manifest(std::string_view body) {
    const auto root = parse_unrepeated_object(body);
    if (!root) return std::nullopt;
    for (const auto& [name, value] : root->items()) {
        // An unknown member refuses the whole manifest, so the service cannot add one without this
        // list growing first.
        if (std::ranges::find(kMembers, name) == kMembers.end()) return std::nullopt;
    }
    std::optional<std::string> version, url, signature;
    ReleaseManifest manifest;
    if (!read_text(*root, "version", version) || !read_text(*root, "url", url) ||
        !read_text(*root, "signature", signature) || !read_text(*root, "notes", manifest.notes) ||
        !read_text(*root, "pub_date", manifest.pub_date) || !read_text(*root, "sha256", manifest.sha256)) {
        return std::nullopt;
    }
    if (!version || !url || !signature) return std::nullopt;
    manifest.version = std::move(*version);
    manifest.url = std::move(*url);
    manifest.signature = std::move(*signature);
    if (const auto size = root->find("size"); size != root->end() && !size->is_null()) {
        // A negative number, a fraction or a quoted number is not an unsigned JSON number and
        // refuses the manifest.
        if (!size->is_number_unsigned()) return std::nullopt;
        manifest.size = size->get<std::uint64_t>();
    }
    return manifest;
}

bool check_manifest_bounds(const ReleaseManifest& manifest) {
    if (manifest.signature.empty() || manifest.signature.size() > kMaxSignatureBytes) return false;
    if (manifest.notes && manifest.notes->size() > kMaxNotesBytes) return false;
    if (manifest.pub_date && manifest.pub_date->size() > kMaxPubDateBytes) return false;
    if (manifest.sha256 &&
        (manifest.sha256->size() != kSha256HexDigits || !std::ranges::all_of(*manifest.sha256, is_ascii_hex_digit))) {
        return false;
    }
    // Both ends are allowed: 1 and 268,435,456 pass, 0 and 268,435,457 do not. An absent size
    // passes.
    return !manifest.size || (*manifest.size >= kMinSize && *manifest.size <= kMaxInstallerBytes);
}

std::string sanitize_release_notes(std::string_view notes) {
    std::string out;
    out.reserve(notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i) {
        // Plain char may be signed, which would make UTF-8 bytes such as C3 negative and drop them
        // below as control characters.
        const auto byte = static_cast<unsigned char>(notes[i]);
        if (byte < 0x20 && byte != '\t' && byte != '\n') continue;
        if (byte == 0x7F) continue;
        // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
        if (byte == 0xC2 && i + 1 < notes.size()) {
            const auto next = static_cast<unsigned char>(notes[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                // Skips the second byte too, so "a", C2 85, "b" becomes "ab" and no stray
                // continuation byte stays behind.
                ++i;
                continue;
            }
        }
        out += notes[i];
    }
    return out;
}

}  // namespace orvix
