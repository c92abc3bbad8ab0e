#pragma once

#include <sodium.h>

#include <array>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvix {

inline constexpr std::size_t kInstallationSeedBytes = crypto_sign_SEEDBYTES;
inline constexpr std::string_view kInstallationKeyEntry = "installation-key";

inline constexpr std::string_view kInstallationKeyMissingText =
    "No se encontró la clave original de esta instalación. Conserva y exporta tus datos para recuperar la "
    "migración.";
inline constexpr std::string_view kInstallationKeyInvalidText = "La clave original de esta instalación no es válida.";

// The installation's Ed25519 signing identity, for one operation. The secret
// bytes are wiped when it goes.
class InstallationKey {
public:
    InstallationKey(const InstallationKey&) = delete;
    InstallationKey& operator=(const InstallationKey&) = delete;
    InstallationKey(InstallationKey&& other) noexcept;
    InstallationKey& operator=(InstallationKey&&) = delete;
    ~InstallationKey();

    const std::string& key_id() const { return key_id_; }
    const std::string& public_key() const { return public_key_; }

    // The 64-byte Ed25519 signature of the message, pure Ed25519.
    std::array<unsigned char, crypto_sign_BYTES> sign(std::string_view message) const;

private:
    friend InstallationKey installation_key_from_seed(std::span<const unsigned char, kInstallationSeedBytes> seed);
    InstallationKey() = default;

    std::string key_id_;
    std::string public_key_;
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> signing_key_{};
};

// The key pair of a 32-byte seed, the seed being the private key.
InstallationKey installation_key_from_seed(std::span<const unsigned char, kInstallationSeedBytes> seed);

// The key of a seed stored as 43 characters of unpadded URL-safe base64;
// nothing when the text does not decode to exactly 32 bytes. The text and the
// decoded seed are wiped either way.
std::optional<InstallationKey> installation_key_from_seed_text(std::string& text);

// Where the installation's seed is kept: the offline store's credential-store
// access. A read gives the stored text, nothing when the entry does not
// exist, or the store's own message.
class InstallationSeedStore {
public:
    virtual ~InstallationSeedStore() = default;
    virtual std::expected<std::optional<std::string>, std::string> read(std::string_view entry_name) = 0;
};

// The installation key from its stored seed; never creates or changes the entry.
std::expected<InstallationKey, std::string> load_installation_key(InstallationSeedStore& store);

}  // namespace orvix
