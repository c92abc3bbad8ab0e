#include "migration/migration_commands.hpp"

namespace orvix {

CommandResult save_zelto_imported_record(TaskContext&, std::string, std::string) {
    return std::unexpected(std::string("pending"));
}

}  // namespace orvix
