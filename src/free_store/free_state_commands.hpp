#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "free_store/offline_store.hpp"
#include "lib/command.hpp"

namespace orvix {

inline constexpr std::string_view kLocalBackupInvalidText = "El respaldo local no es válido.";
inline constexpr std::string_view kLocalRevisionInvalidText = "La revisión local no es válida.";
inline constexpr std::string_view kMigrationHoldsDataText =
    "La caja local está protegida por una migración. Puedes consultar y exportar tus datos.";
inline constexpr std::string_view kLocalRegisterChangedText = "La caja local cambió en otra ventana; vuelve a abrir Zelto.";
inline constexpr std::string_view kOtherInstallationText =
    "Esta base local pertenece a otra instalación de Zelto; puedes exportarla y traer sus datos con el flujo de "
    "respaldo.";
inline constexpr std::string_view kRevisionOutOfRangeText = "Revisión fuera de rango.";

enum class FreeStateWrite { save, restore };

// The stored workspace's text; absent when there is none.
std::expected<std::optional<std::string>, std::string> read_free_state_payload(OfflineStore& store);

// The common body of save and restore; the caller holds `handover_lock`.
std::expected<void, std::string> save_free_state_body(OfflineStore& store, std::string_view payload,
                                                      std::uint64_t expected_revision, FreeStateWrite write);

// Refuses while a hand-over that is not cancelled holds the data. The caller
// holds the database lock.
std::expected<void, std::string> migration_write_guard(sqlite3* connection);

CommandResult load_free_state(TaskContext& context, std::shared_ptr<OfflineStore> authority);
CommandResult save_free_state(TaskContext& context, std::string payload, std::uint64_t expected_revision,
                              std::shared_ptr<OfflineStore> authority);
CommandResult restore_free_state(TaskContext& context, std::string payload, std::uint64_t expected_revision,
                                 std::shared_ptr<OfflineStore> authority);

}  // namespace orvix
