#pragma once

#include <array>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/local_database.hpp"
#include "handover/completion_receipt.hpp"
#include "handover/installation_key.hpp"

namespace orvix {

inline constexpr std::string_view kFreeLocalCredentialService = "com.quolvane.zelto.free-local.v1";

inline constexpr std::string_view kSecureStoreOpenText = "No se pudo abrir el almacén seguro de Zelto.";
inline constexpr std::string_view kSecureStoreReadText =
    "No se pudo leer el almacén seguro. Los datos locales se conservan.";
inline constexpr std::string_view kSecureStoreInvalidText = "El registro seguro de Zelto no es válido.";
inline constexpr std::string_view kSecureStoreWriteText = "No se pudo guardar en el almacén seguro de Zelto.";
inline constexpr std::string_view kInstallationKeyDamagedText =
    "La clave de instalación está dañada; los datos se conservan.";
inline constexpr std::string_view kNoSecureRandomText = "No se pudo generar una clave segura.";

// The offline edition's entries of the credential store. Stateless: every
// call opens the store afresh and may block.
struct SecureStore {
    // Absent when there is no such entry.
    std::expected<std::optional<std::string>, std::string> read(std::string_view account) const;
    std::expected<void, std::string> write(std::string_view account, std::string_view value) const;
};

// The offline edition's shared state. Holding `handover_lock` means changing
// the offline data; it is always taken before the database mutex.
struct OfflineStore {
    std::shared_ptr<LocalDatabase> database;
    SecureStore secure_store;
    std::mutex handover_lock;
    // Kept from start-up; its text is every key-needing operation's failure.
    std::expected<TrustedReceiptKey, std::string> trusted_receipt_key = std::unexpected(std::string());
};

// Creates the offline edition's tables on the shared connection and keeps the
// trusted receipt key as `read_trusted_receipt_key` gave it (or why it is
// unavailable, which does not stop start-up).
std::expected<std::shared_ptr<OfflineStore>, std::string> init_offline_store(
    std::shared_ptr<LocalDatabase> database, std::expected<TrustedReceiptKey, std::string> receipt_key);

// Get-or-create of the installation key. The caller holds `handover_lock`.
std::expected<InstallationKey, std::string> installation_key(const OfflineStore& store);

}  // namespace orvix
