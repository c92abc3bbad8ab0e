#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/args.hpp"
#include "free_store/offline_store.hpp"
#include "handover/migration_records.hpp"
#include "handover/remote_job.hpp"
#include "lib/command.hpp"

namespace orvix {

inline constexpr std::string_view kHandOverBusyText = "La migración está ocupada.";
inline constexpr std::string_view kDatabaseBusyText = "La base local está ocupada.";
inline constexpr std::string_view kNoPreparedMigrationText = "No hay una migración preparada.";

// The hand-over as the page sees it, or null when none was prepared.
CommandResult get_zelto_migration(TaskContext& context, std::shared_ptr<OfflineStore> authority);

// Freezes the offline register for the chosen destination (or answers the
// hand-over already prepared for it).
CommandResult prepare_zelto_migration(TaskContext& context, MigrationTarget target, std::uint64_t expected_revision,
                                      std::shared_ptr<OfflineStore> authority);

// One chunk of the frozen archive.
CommandResult read_zelto_migration_chunk(TaskContext& context, std::uint64_t index,
                                         std::shared_ptr<OfflineStore> authority);

// A signed request for the service.
CommandResult sign_zelto_migration(TaskContext& context, std::string action, std::optional<std::uint64_t> chunk_index,
                                   std::shared_ptr<OfflineStore> authority);

// Moves the stored hand-over forward by the service's report.
CommandResult checkpoint_zelto_migration(TaskContext& context, MigrationRemoteJob job,
                                         std::shared_ptr<OfflineStore> authority);

// Closes the hand-over on the service's signed word; cancel may also end a
// hand-over locally before any remote job exists.
CommandResult finish_zelto_migration(TaskContext& context, std::string completion_receipt,
                                     std::shared_ptr<OfflineStore> authority);
CommandResult cancel_zelto_migration(TaskContext& context, std::optional<std::string> completion_receipt,
                                     std::shared_ptr<OfflineStore> authority);

// Writes one imported business record as a new file in the Downloads folder.
CommandResult save_zelto_imported_record(TaskContext& context, std::string payload, std::string source_id);

}  // namespace orvix

// The hand-over's structured arguments, read with the framework's argument rules.
template <>
struct framework::ArgValue<orvix::MigrationTarget> {
    static std::expected<orvix::MigrationTarget, std::string> read(const framework::Json& value) {
        return orvix::read_migration_target(value);
    }
};

template <>
struct framework::ArgValue<orvix::MigrationRemoteJob> {
    static std::expected<orvix::MigrationRemoteJob, std::string> read(const framework::Json& value) {
        return orvix::read_migration_remote_job(value);
    }
};
