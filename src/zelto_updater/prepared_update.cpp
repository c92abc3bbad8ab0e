/*
 * Builds the record that the download and the install work from out of a parsed manifest and the
 * configured key text, then checks installer bytes against it. Both key and signature are parsed
 * when the record is built, so unreadable ones fail early; whether they match is settled once the
 * installer bytes are there.
 */
#include "zelto_updater/prepared_update.hpp"

#include "zelto_updater/release_manifest.hpp"

namespace orvix {
namespace {

constexpr std::string_view kSignedVersionField = "version:";
constexpr char kCommentFieldSeparator = '\t';

// Whole fields are compared, so "version:0.4.70" does not pass for 0.4.7. The last field, or a
// comment without tabs, runs to the end.
bool states_version(std::string_view comment, std::string_view version) {
    const std::string wanted = std::string(kSignedVersionField) + std::string(version);
    std::size_t start = 0;
    while (true) {
        const auto end = comment.find(kCommentFieldSeparator, start);
        if (comment.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == wanted) {
            return true;
        }
        if (end == std::string_view::npos) return false;
        start = end + 1;
    }
}

}  // namespace

std::optional<PreparedUpdate> prepare_update(const ReleaseManifest& manifest, std::string_view public_key) {
    const auto key = parse_minisign_public_key(public_key);
    const auto signature = parse_minisign_signature(manifest.signature);
    if (!key || !signature) return std::nullopt;
    return PreparedUpdate{manifest.version, manifest.url, manifest.sha256, manifest.size, *key, *signature};
}

bool verify_update_signature(const PreparedUpdate& update, std::span<const unsigned char> installer) {
    return states_version(update.signature.trusted_comment, update.version) &&
           verify_minisign(update.key, update.signature, installer);
}

}  // namespace orvix
