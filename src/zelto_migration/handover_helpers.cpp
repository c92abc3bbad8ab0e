#include "zelto_migration/handover_helpers.hpp"

#include <sodium.h>

#include <set>
#include <utility>
#include <vector>

#include "framework/core/json.hpp"

namespace orvix {
namespace {

constexpr std::string_view kImagePrefix = "data:image/";
constexpr std::string_view kBase64Marker = ";base64,";
constexpr std::size_t kMaxImagePayloadChars = 2'796'204;
constexpr std::size_t kMaxImageBytes = 2'097'152;
// Nesting of the stored hand-over record is shallow; anything deeper is damage.
constexpr int kMaxMigrationDepth = 32;

constexpr std::string_view kSelectFreeStateSql = "SELECT installation_id,revision,payload FROM free_state WHERE id=1";
constexpr std::string_view kSelectMigrationSql = "SELECT metadata FROM zelto_migration WHERE id=1";

constexpr std::array<std::string_view, 7> kMigrationPhases = {"prepared", "uploading", "ready",    "blocked",
                                                              "importing", "completed", "cancelled"};

struct StatementFinalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalize>;

std::expected<Statement, std::string> prepare(sqlite3* connection, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(connection, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
        return std::unexpected(database_error_text(connection));
    }
    return Statement(raw);
}

std::string column_text(sqlite3_stmt* statement, int column) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return bytes == nullptr ? std::string() : std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

bool has_signature(std::string_view subtype, const std::vector<unsigned char>& bytes) {
    const auto starts = [&](std::initializer_list<unsigned char> head, std::size_t at = 0) {
        if (bytes.size() < at + head.size()) return false;
        return std::equal(head.begin(), head.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    };
    if (subtype == "png") return starts({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A});
    if (subtype == "jpeg") return starts({0xFF, 0xD8, 0xFF});
    if (subtype == "webp") return bytes.size() >= 12 && starts({'R', 'I', 'F', 'F'}) && starts({'W', 'E', 'B', 'P'}, 8);
    return false;
}

bool is_migration_phase(std::string_view phase) {
    return std::ranges::find(kMigrationPhases, phase) != kMigrationPhases.end();
}

// The record's own members, each once, with the types the offline store
// relies on; the page-visible part read as far as its phase.
bool is_stored_migration(const framework::Json& record) {
    if (!record.is_object()) return false;
    const auto field = [&](std::string_view key) -> const framework::Json* {
        const auto found = record.find(key);
        return found == record.end() ? nullptr : &*found;
    };
    const auto* visible = field("public");
    const auto* original_hash = field("originalHash");
    const auto* import_attempted = field("importAttempted");
    const auto* create_attempted = field("createAttempted");
    const auto* requests = field("requests");
    if (visible == nullptr || !visible->is_object()) return false;
    if (original_hash == nullptr || !original_hash->is_string()) return false;
    if (import_attempted == nullptr || !import_attempted->is_boolean()) return false;
    if (create_attempted != nullptr && !create_attempted->is_boolean()) return false;
    if (requests == nullptr || !requests->is_object()) return false;
    const auto phase = visible->find("phase");
    return phase != visible->end() && phase->is_string() && is_migration_phase(phase->get_ref<const std::string&>());
}

}  // namespace

std::expected<std::uint64_t, std::string> unix_time_seconds_at(const timespec& reading) {
    if (reading.tv_sec < 0) return std::unexpected(std::string(kClockBefore1970Text));
    return static_cast<std::uint64_t>(reading.tv_sec);
}

std::expected<std::uint64_t, std::string> unix_time_seconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return unix_time_seconds_at(now);
}

std::string sha256_base64url(std::string_view bytes) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::array<char, kBase64urlDigestLength + 1> text{};
    sodium_bin2base64(text.data(), text.size(), digest.data(), digest.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    return std::string(text.data(), kBase64urlDigestLength);
}

InstallationKey::InstallationKey(InstallationKey&& other) noexcept
    : keyId(std::move(other.keyId)), publicKey(std::move(other.publicKey)), signing_key_(other.signing_key_) {
    sodium_memzero(other.signing_key_.data(), other.signing_key_.size());
}

InstallationKey::~InstallationKey() { sodium_memzero(signing_key_.data(), signing_key_.size()); }

InstallationKey installation_key_from_seed(const std::array<unsigned char, kInstallationSeedBytes>& seed) {
    InstallationKey key;
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    crypto_sign_seed_keypair(public_key.data(), key.signing_key_.data(), seed.data());
    const std::string_view public_bytes(reinterpret_cast<const char*>(public_key.data()), public_key.size());
    key.keyId = sha256_base64url(public_bytes);
    std::array<char, kBase64urlDigestLength + 1> text{};
    sodium_bin2base64(text.data(), text.size(), public_key.data(), public_key.size(),
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    key.publicKey.assign(text.data(), kBase64urlDigestLength);
    return key;
}

std::optional<std::array<unsigned char, kInstallationSeedBytes>> decode_installation_seed(std::string_view text) {
    if (text.size() != kBase64urlDigestLength) return std::nullopt;
    std::array<unsigned char, kInstallationSeedBytes + 1> bytes{};
    std::size_t length = 0;
    const char* end = nullptr;
    const int decoded = sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                                          sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    std::optional<std::array<unsigned char, kInstallationSeedBytes>> seed;
    if (decoded == 0 && end == text.data() + text.size() && length == kInstallationSeedBytes) {
        seed.emplace();
        std::copy_n(bytes.begin(), kInstallationSeedBytes, seed->begin());
    }
    sodium_memzero(bytes.data(), bytes.size());
    return seed;
}

bool is_portable_image_data_url(std::string_view text) {
    if (!text.starts_with(kImagePrefix)) return false;
    const auto rest = text.substr(kImagePrefix.size());
    const auto marker = rest.find(kBase64Marker);
    if (marker == std::string_view::npos) return false;
    const auto subtype = rest.substr(0, marker);
    if (subtype != "png" && subtype != "jpeg" && subtype != "webp") return false;
    const auto payload = rest.substr(marker + kBase64Marker.size());
    if (payload.empty() || payload.size() > kMaxImagePayloadChars) return false;
    const int variant = payload.ends_with('=') ? sodium_base64_VARIANT_ORIGINAL : sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
    std::vector<unsigned char> bytes(payload.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(bytes.data(), bytes.size(), payload.data(), payload.size(), nullptr, &length, &end, variant) != 0 ||
        end != payload.data() + payload.size()) {
        return false;
    }
    bytes.resize(length);
    return length <= kMaxImageBytes && has_signature(subtype, bytes);
}

std::expected<std::optional<FreeStateRow>, std::string> read_free_state_row(sqlite3* connection) {
    auto select = prepare(connection, kSelectFreeStateSql);
    if (!select) return std::unexpected(std::move(select.error()));
    const int step = sqlite3_step(select->get());
    if (step == SQLITE_DONE) return std::optional<FreeStateRow>{};
    if (step != SQLITE_ROW) return std::unexpected(database_error_text(connection));
    sqlite3_stmt* row = select->get();
    if (sqlite3_column_type(row, 0) != SQLITE_TEXT || sqlite3_column_type(row, 1) != SQLITE_INTEGER ||
        sqlite3_column_type(row, 2) != SQLITE_TEXT) {
        return std::unexpected(std::string(sqlite3_errstr(SQLITE_MISMATCH)));
    }
    return FreeStateRow{column_text(row, 0), sqlite3_column_int64(row, 1), column_text(row, 2)};
}

std::expected<std::optional<StoredMigrationPhase>, std::string> load_stored_migration(sqlite3* connection) {
    auto select = prepare(connection, kSelectMigrationSql);
    if (!select) return std::unexpected(std::move(select.error()));
    const int step = sqlite3_step(select->get());
    if (step == SQLITE_DONE) return std::optional<StoredMigrationPhase>{};
    if (step != SQLITE_ROW) return std::unexpected(database_error_text(connection));
    if (sqlite3_column_type(select->get(), 0) != SQLITE_TEXT) return std::unexpected(std::string(kMigrationStateDamagedText));
    const std::string metadata = column_text(select->get(), 0);

    // A member written twice in the record or its public part is damage; the
    // parser alone would keep the last one.
    using framework::Json;
    std::vector<std::set<std::string>> open_objects;
    std::vector<bool> watched;
    bool damaged = false;
    std::string last_top_key;
    const auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (depth > kMaxMigrationDepth) {
            damaged = true;
            return false;
        }
        switch (event) {
            case Json::parse_event_t::object_start:
                open_objects.emplace_back();
                watched.push_back(depth == 0 || (depth == 1 && last_top_key == "public"));
                break;
            case Json::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back(), watched.pop_back();
                break;
            case Json::parse_event_t::key: {
                const auto& key = parsed.get_ref<const std::string&>();
                if (depth == 1) last_top_key = key;
                if (!watched.empty() && watched.back() && !open_objects.back().insert(key).second) damaged = true;
                break;
            }
            default:
                break;
        }
        return true;
    };
    const Json record = Json::parse(metadata, watch, false);
    if (damaged || record.is_discarded() || !is_stored_migration(record)) {
        return std::unexpected(std::string(kMigrationStateDamagedText));
    }
    return StoredMigrationPhase{record["public"]["phase"].get<std::string>()};
}

std::string database_error_text(sqlite3* connection) { return sqlite3_errmsg(connection); }

}  // namespace orvix
