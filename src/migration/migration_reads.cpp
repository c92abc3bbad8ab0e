#include "migration/migration_commands.hpp"

namespace orvix {

CommandResult get_zelto_migration(TaskContext&, std::shared_ptr<OfflineStore>) {
    return std::unexpected(std::string("pending"));
}

CommandResult read_zelto_migration_chunk(TaskContext&, std::uint64_t, std::shared_ptr<OfflineStore>) {
    return std::unexpected(std::string("pending"));
}

}  // namespace orvix
