/*
 * Prepares the offline edition's two single-row tables, turns credential-store failures into fixed
 * Spanish texts, and hands out the installation key. SecureStore keeps no state of its own;
 * installation_key goes through it, reading the stored seed text first and making a new seed only
 * when there is no entry.
 */
#include "free_store/offline_store.hpp"

#include <sodium.h>
#include <sys/random.h>

#include <fstream>
#include <utility>

#include "handover/handover_helpers.hpp"
#include "lib/utf8.hpp"
#include "platform/credential_store.hpp"


namespace orvix {
namespace {

// The primary key together with CHECK(id=1) limits the table to one row. IF NOT EXISTS leaves a
// table from an earlier run as it is.
constexpr const char* kFreeStateTable =
    "CREATE TABLE IF NOT EXISTS free_state(id INTEGER PRIMARY KEY CHECK(id=1),installation_id TEXT NOT "
    "NULL,revision INTEGER NOT NULL,payload TEXT NOT NULL);";
constexpr const char* kMigrationTable =
    "CREATE TABLE IF NOT EXISTS zelto_migration(id INTEGER PRIMARY KEY CHECK(id=1),metadata TEXT NOT "
    "NULL,archive BLOB NOT NULL);";

// The system's random source; when it fails, the older random device once.
bool random_seed(std::array<unsigned char, kInstallationSeedBytes>& seed) {
    // A short count and the -1 of an error both fail this comparison, so either one leads to the
    // device below.
    if (getrandom(seed.data(), seed.size(), 0) == static_cast<ssize_t>(seed.size())) return true;
    std::ifstream device("/dev/urandom", std::ios::binary);
    return static_cast<bool>(device.read(reinterpret_cast<char*>(seed.data()), static_cast<std::streamsize>(seed.size())));
}

// Wipes the seed whatever way the caller leaves.
struct SeedWipe {
    std::array<unsigned char, kInstallationSeedBytes>& seed;
    // A plain memset on memory about to die may be dropped by the optimiser; sodium_memzero is
    // not.
    ~SeedWipe() { sodium_memzero(seed.data(), seed.size()); }
};

}  // namespace

std::expected<std::optional<std::string>, std::string> SecureStore::read(std::string_view account) const {
    auto entry = read_credential(kFreeLocalCredentialService, account);
    if (!entry) {
        return std::unexpected(std::string(entry.error() == CredentialStoreError::open_failed ? kSecureStoreOpenText
                                                                                             : kSecureStoreReadText));
    }
    if (*entry && !is_valid_utf8(**entry)) return std::unexpected(std::string(kSecureStoreInvalidText));
    return std::move(*entry);
}

std::expected<void, std::string> SecureStore::write(std::string_view account, std::string_view value) const {
    auto written = write_credential(kFreeLocalCredentialService, account, value);
    if (!written) {
        return std::unexpected(std::string(written.error() == CredentialStoreError::open_failed ? kSecureStoreOpenText
                                                                                               : kSecureStoreWriteText));
    }
    return {};
}

std::expected<std::shared_ptr<OfflineStore>, std::string> init_offline_store(
    std::shared_ptr<LocalDatabase> database, std::expected<TrustedReceiptKey, std::string> receipt_key) {
    {
        // The inner block ends the lock's life before the database pointer is moved into the
        // store.
        auto db = database->lock();
        for (const char* statement : {kFreeStateTable, kMigrationTable}) {
            if (auto done = execute_batch(db.connection, statement); !done) return std::unexpected(done.error());
        }
    }
    auto store = std::make_shared<OfflineStore>();
    store->database = std::move(database);
    store->trusted_receipt_key = std::move(receipt_key);
    return store;
}

std::expected<InstallationKey, std::string> installation_key(const OfflineStore& store) {
    auto entry = store.secure_store.read(kInstallationKeyEntry);
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (*entry) {
        auto key = installation_key_from_seed_text(**entry);
        // A damaged entry is refused and left in place; falling through would overwrite it with a
        // new seed.
        if (!key) return std::unexpected(std::string(kInstallationKeyDamagedText));
        return std::move(*key);
    }
    std::array<unsigned char, kInstallationSeedBytes> seed{};
    SeedWipe wipe{seed};
    if (!random_seed(seed)) return std::unexpected(std::string(kNoSecureRandomText));
    std::string text = base64url_text(seed);
    auto written = store.secure_store.write(kInstallationKeyEntry, text);
    // Wiped before the result is looked at, so a failed write clears the text as well.
    sodium_memzero(text.data(), text.size());
    if (!written) return std::unexpected(std::move(written.error()));
    // Reached only after the write succeeded, so a key that could not be saved is not handed out.
    return installation_key_from_seed(seed);
}

}  // namespace orvix
