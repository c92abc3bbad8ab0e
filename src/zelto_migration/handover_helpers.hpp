#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvix {

inline constexpr std::size_t kInstallationSeedBytes = 32;
inline constexpr std::size_t kBase64urlDigestLength = 43;  // 32 bytes, unpadded

inline constexpr std::string_view kClockBefore1970Text =
    "La fecha del equipo es anterior a 1970; corrige la fecha y vuelve a intentarlo.";
inline constexpr std::string_view kMigrationStateDamagedText =
    "El estado de la migración está dañado. Los datos locales se conservan.";

// Whole seconds since 1970-01-01 UTC of the system clock; the clock text when
// it stands before 1970.
std::expected<std::uint64_t, std::string> unix_time_seconds();
std::expected<std::uint64_t, std::string> unix_time_seconds_at(const timespec& reading);

// SHA-256 of the bytes as unpadded base64url (43 characters).
std::string sha256_base64url(std::string_view bytes);

// The installation's Ed25519 signing key. It owns the seed's key pair and
// wipes it when dropped.
class InstallationKey {
public:
    InstallationKey(const InstallationKey&) = delete;
    InstallationKey& operator=(const InstallationKey&) = delete;
    InstallationKey(InstallationKey&& other) noexcept;
    InstallationKey& operator=(InstallationKey&&) = delete;
    ~InstallationKey();

    std::string keyId;
    std::string publicKey;

    friend InstallationKey installation_key_from_seed(const std::array<unsigned char, kInstallationSeedBytes>& seed);

private:
    InstallationKey() = default;
    std::array<unsigned char, 64> signing_key_{};  // libsodium's seed-and-public-key form
};

InstallationKey installation_key_from_seed(const std::array<unsigned char, kInstallationSeedBytes>& seed);

// Decodes 43 characters of unpadded base64url into the seed; nothing for any
// other text ("=" fill, another alphabet, trailing bits, another length).
std::optional<std::array<unsigned char, kInstallationSeedBytes>> decode_installation_seed(std::string_view text);

// A base64 data URL of a PNG, JPEG or WebP picture of at most 2 MB whose bytes
// carry the type's signature.
bool is_portable_image_data_url(std::string_view text);

// The single row of `free_state`.
struct FreeStateRow {
    std::string installation_id;
    std::int64_t revision = 0;
    std::string payload;
};

// The caller holds the database lock. Nothing when there is no row; a column
// of another type is a failure with SQLite's text.
std::expected<std::optional<FreeStateRow>, std::string> read_free_state_row(sqlite3* connection);

// The part of the stored hand-over record the offline store looks at.
struct StoredMigrationPhase {
    std::string phase;
};

// The caller holds the database lock. Nothing when there is no row.
std::expected<std::optional<StoredMigrationPhase>, std::string> load_stored_migration(sqlite3* connection);

// The connection's own description of its last failure.
std::string database_error_text(sqlite3* connection);

}  // namespace orvix
