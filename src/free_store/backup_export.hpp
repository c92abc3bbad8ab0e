#pragma once

#include <memory>
#include <string_view>

#include "free_store/offline_store.hpp"
#include "lib/command.hpp"

namespace orvix {

inline constexpr std::string_view kLocalBackupFormat = "quolvane-zelto-free-backup";
inline constexpr std::string_view kNothingToBackUpText = "Todavía no hay una caja local para respaldar.";
inline constexpr std::string_view kDownloadsUnavailableText = "No se pudo abrir la carpeta Descargas.";
inline constexpr std::string_view kRegisterDamagedText =
    "La caja está dañada; conserva la base original para recuperación.";
inline constexpr std::string_view kNotLocalRegisterText = "La caja no corresponde a Zelto Local.";
inline constexpr std::string_view kBackupFolderText = "No se pudo crear la carpeta de respaldos.";
inline constexpr std::string_view kBackupCreateText = "No se pudo crear el respaldo.";
inline constexpr std::string_view kBackupIncompleteText = "No se pudo completar el respaldo.";

// Writes the stored workspace as a new backup file in the Downloads folder's
// "Quolvane Zelto" sub-folder and answers the file's full path.
CommandResult export_free_backup(TaskContext& context, std::shared_ptr<OfflineStore> authority);

}  // namespace orvix
