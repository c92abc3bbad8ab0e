/*
 * Exports the stored local workspace to a new JSON file and answers its path. The row is read,
 * decoded, parsed and checked for local mode before the destination folder is opened, so a
 * missing, damaged or non-local register is refused without touching the disk. Everything runs
 * inside one blocking call, and each failing step returns at once with its own text.
 */
#include "free_store/backup_export.hpp"

#include "framework/core/fast_json.hpp"
#include "free_store/free_state_commands.hpp"
#include "free_store/local_storage.hpp"
#include "handover/handover_helpers.hpp"
#include "lib/refusal.hpp"
#include "lib/uuid_text.hpp"
#include "platform/user_files.hpp"

namespace orvix {
namespace {

constexpr std::string_view kBackupPrefix = "zelto-local-";
constexpr std::string_view kBackupExtension = ".json";

// {"data":...,"format":...,"version":1}, every object's members in key order.
std::string local_backup_text(const framework::Json& workspace) {
    nlohmann::json backup = nlohmann::json::object();
    backup["data"] = workspace;
    backup["format"] = kLocalBackupFormat;
    backup["version"] = 1;
    return backup.dump();
}

}  // namespace

CommandResult export_free_backup(TaskContext& context, std::shared_ptr<OfflineStore> authority) {
    return context.blocking([&]() -> CommandResult {
        const auto stored = read_free_state_payload(*authority);
        if (!stored) return std::unexpected(stored.error());
        if (!*stored) return refuse(kNothingToBackUpText);
        const auto downloads = downloads_folder();
        if (!downloads) return refuse(kDownloadsUnavailableText);
        const auto folder = *downloads / kUserFilesFolderName;

        auto workspace = framework::parse_json(**stored, kMaxWorkspaceDepth);
        if (!workspace) return refuse(kRegisterDamagedText);
        const auto mode = workspace->is_object() ? workspace->find("mode") : workspace->end();
        if (!workspace->is_object() || mode == workspace->end() || *mode != "local") return refuse(kNotLocalRegisterText);
        const auto text = local_backup_text(*workspace);
        // The text now holds everything to be written, so the parsed tree is dropped before the
        // file work.
        workspace->clear();

        const auto opened = open_user_folder(folder);
        if (!opened) return refuse(kBackupFolderText);
        const auto seconds = unix_time_seconds();
        if (!seconds) return std::unexpected(seconds.error());
        const auto id = random_uuid_v4_text();
        if (!id) return refuse(kBackupCreateText);
        // At second 1700000000 the name is zelto-local-1700000000-, a random UUID and .json; the
        // UUID keeps two exports within the same second apart.
        const auto name = std::string(kBackupPrefix) + std::to_string(*seconds) + "-" + *id +
                          std::string(kBackupExtension);
        if (auto written = write_new_file(opened->get(), name, text); !written) {
            return refuse(written.error() == NewFileFailure::create ? kBackupCreateText : kBackupIncompleteText);
        }
        return path_text(folder / name);
    });
}

}  // namespace orvix
