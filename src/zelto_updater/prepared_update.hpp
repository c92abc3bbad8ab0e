#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zelto_updater/minisign.hpp"

namespace orvix {

struct ReleaseManifest;

// The update a check found, as the download and the install need it: where
// the installer is, what it must look like and who must have signed it.
struct PreparedUpdate {
    std::string version;
    std::string url;
    std::optional<std::string> sha256;
    std::optional<std::uint64_t> size;
    MinisignPublicKey key;
    MinisignSignature signature;
};

// Nothing when the key or the manifest's signature cannot be read. A
// signature by another key is found when the installer is verified.
std::optional<PreparedUpdate> prepare_update(const ReleaseManifest& manifest, std::string_view public_key);

// The installer is signed by the configured key, and the signature's trusted
// comment states the version the manifest announced (a "version:" field among
// its tab-separated fields).
bool verify_update_signature(const PreparedUpdate& update, std::span<const unsigned char> installer);

}  // namespace orvix
