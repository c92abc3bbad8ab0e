#include "migration/migration_commands.hpp"

namespace orvix {

CommandResult checkpoint_zelto_migration(TaskContext&, MigrationRemoteJob, std::shared_ptr<OfflineStore>) {
    return std::unexpected(std::string("pending"));
}

CommandResult finish_zelto_migration(TaskContext&, std::string, std::shared_ptr<OfflineStore>) {
    return std::unexpected(std::string("pending"));
}

CommandResult cancel_zelto_migration(TaskContext&, std::optional<std::string>, std::shared_ptr<OfflineStore>) {
    return std::unexpected(std::string("pending"));
}

}  // namespace orvix
