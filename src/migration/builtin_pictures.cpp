#include "migration/migration_archive.hpp"

namespace orvix {

std::optional<BuiltinPicture> builtin_picture(std::string_view) { return std::nullopt; }

std::expected<MigrationArchive, std::string> build_migration_archive(std::string_view) {
    return std::unexpected(std::string("pending"));
}

}  // namespace orvix
