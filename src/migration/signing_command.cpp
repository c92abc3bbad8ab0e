#include "migration/migration_commands.hpp"

namespace orvix {

CommandResult sign_zelto_migration(TaskContext&, std::string, std::optional<std::uint64_t>,
                                   std::shared_ptr<OfflineStore>) {
    return std::unexpected(std::string("pending"));
}

}  // namespace orvix
