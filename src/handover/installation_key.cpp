/*
 * Builds the signing key from its stored seed and signs with it, keeping secret bytes in memory
 * for as short a time as possible. Loading reads the text from the store, decodes it, derives the
 * key pair and wipes both text and decoded seed on the way.
 */
#include "handover/installation_key.hpp"

#include "handover/handover_helpers.hpp"

namespace orvix {

// The array of secret bytes is copied, not emptied, by a move, so the source has to be wiped by
// hand.
InstallationKey::InstallationKey(InstallationKey&& other) noexcept
    : key_id_(std::move(other.key_id_)), public_key_(std::move(other.public_key_)), signing_key_(other.signing_key_) {
    sodium_memzero(other.signing_key_.data(), other.signing_key_.size());
}

InstallationKey::~InstallationKey() { sodium_memzero(signing_key_.data(), signing_key_.size()); }

std::array<unsigned char, crypto_sign_BYTES> InstallationKey::sign(std::string_view message) const {
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), signing_key_.data());
    return signature;
}

InstallationKey installation_key_from_seed(std::span<const unsigned char, kInstallationSeedBytes> seed) {
    InstallationKey key;
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    crypto_sign_seed_keypair(public_key.data(), key.signing_key_.data(), seed.data());
    key.public_key_ = base64url_text(public_key);
    // The id is the digest of the 32 raw public key bytes, not of their base64 text.
    key.key_id_ = sha256_base64url(std::string_view(reinterpret_cast<const char*>(public_key.data()), public_key.size()));
    return key;
}

std::optional<InstallationKey> installation_key_from_seed_text(std::string& text) {
    auto seed = decode_base64url(text);
    // Wiped before the result is checked, so a refused text does not stay in memory either.
    sodium_memzero(text.data(), text.size());
    if (!seed) return std::nullopt;
    std::optional<InstallationKey> key;
    if (seed->size() == kInstallationSeedBytes) {
        key.emplace(installation_key_from_seed(std::span<const unsigned char, kInstallationSeedBytes>(seed->data(),
                                                                                                      kInstallationSeedBytes)));
    }
    sodium_memzero(seed->data(), seed->size());
    return key;
}

std::expected<InstallationKey, std::string> load_installation_key(InstallationSeedStore& store) {
    auto stored = store.read(kInstallationKeyEntry);
    // Three outcomes stay apart: the store failed, the entry is missing, or its text is no seed.
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!*stored) return std::unexpected(std::string(kInstallationKeyMissingText));
    auto key = installation_key_from_seed_text(**stored);
    if (!key) return std::unexpected(std::string(kInstallationKeyInvalidText));
    return std::move(*key);
}

}  // namespace orvix
