#include "migration/migration_commands.hpp"

namespace orvix {

CommandResult prepare_zelto_migration(TaskContext&, MigrationTarget, std::uint64_t, std::shared_ptr<OfflineStore>) {
    return std::unexpected(std::string("pending"));
}

}  // namespace orvix
