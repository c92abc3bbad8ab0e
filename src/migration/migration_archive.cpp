/*
 * Checks that the offline register and the frozen archive still match what the hand-over recorded,
 * then cuts the archive into chunks and renders chunks and manifest as JSON. An upload takes its
 * bytes from read_migration_archive, which compares size and digest, and passes them to
 * read_migration_chunk, which checks only the index.
 */
#include "migration/migration_archive.hpp"

#include "free_store/local_storage.hpp"
#include "handover/handover_database.hpp"
#include "handover/handover_helpers.hpp"
#include "lib/refusal.hpp"
#include "lib/sql_statement.hpp"

namespace orvix {
namespace {

constexpr std::string_view kSelectArchive = "SELECT archive FROM zelto_migration WHERE id=1";
// Below this the start of a chunk cannot overflow.
constexpr std::uint64_t kChunkIndexLimit = std::uint64_t{1} << 46;

}  // namespace

std::expected<void, std::string> verify_original_register(sqlite3* connection, const StoredMigration& migration) {
    const auto row = read_free_state_row(connection);
    // A failed read and an absent row get the same answer.
    if (!row || !*row) return refuse(kOriginalRegisterMissingText);
    const auto decoded = decode_local_storage((*row)->payload);
    if (!decoded) return std::unexpected(decoded.error());
    const NativeMigration& frozen = migration.public_state;
    // The sign is tested before the cast, since -1 would turn into the largest unsigned value. The
    // digest covers the decoded content, not the stored payload.
    if ((*row)->installation_id != frozen.installation_id || (*row)->revision < 0 ||
        static_cast<std::uint64_t>((*row)->revision) != frozen.source_revision ||
        sha256_base64url(*decoded) != migration.original_hash) {
        return refuse(kOriginalRegisterChangedText);
    }
    return {};
}

std::expected<std::string, std::string> read_migration_archive(sqlite3* connection, const StoredMigration& migration) {
    auto statement = SqlStatement::prepare(connection, kSelectArchive);
    if (!statement) return std::unexpected(database_error_text(connection));
    auto row = statement->step();
    if (!row) return std::unexpected(database_error_text(connection));
    if (!*row || !statement->column_is(0, SQLITE_BLOB)) {
        // No row gives SQLite's "not found" text, a value that is not a blob its "mismatch" text.
        return std::unexpected(std::string(sqlite3_errstr(*row ? SQLITE_MISMATCH : SQLITE_NOTFOUND)));
    }
    std::string archive = statement->column_blob(0);
    const NativeMigration& frozen = migration.public_state;
    // The digest comes last, so it is computed only for an archive of the recorded and permitted
    // size.
    if (archive.size() != frozen.total_bytes || archive.size() > kMaxMigrationArchiveBytes ||
        sha256_base64url(archive) != frozen.snapshot_hash) {
        return refuse(kFrozenArchiveChangedText);
    }
    return archive;
}

std::expected<MigrationChunk, std::string> read_migration_chunk(std::string_view archive, std::uint64_t index) {
    // Index 2^46 times 2^18 bytes is 2^64, which wraps to 0 and would return the first chunk.
    if (index >= kChunkIndexLimit) return refuse(kChunkInvalidText);
    const std::uint64_t start = index * kMigrationChunkBytes;
    // A start equal to the size is refused too, so an empty archive has no chunks, in line with
    // migration_chunk_count.
    if (start >= archive.size()) return refuse(kChunkInvalidText);
    // The last chunk may be shorter, as substr stops at the end: 600,000 bytes leave 75,712 for
    // chunk 2.
    const std::string_view bytes = archive.substr(start, kMigrationChunkBytes);
    return MigrationChunk{index, base64_text(bytes), sha256_base64url(bytes)};
}

framework::Json migration_chunk_value(const MigrationChunk& chunk) {
    framework::Json value = framework::Json::object();
    // Members keep the order of assignment, and the signed text depends on it.
    value["index"] = chunk.index;
    value["chunkBase64"] = chunk.chunk_base64;
    value["chunkHash"] = chunk.chunk_hash;
    return value;
}

std::string migration_chunk_json(const MigrationChunk& chunk) { return migration_chunk_value(chunk).dump(); }

framework::Json migration_manifest_value(const MigrationManifest& manifest) {
    // The keys are written in sorted order by hand; a new one must go in its sorted place.
    return framework::Json{
        {"assetCount", manifest.asset_count},           {"closedShiftCount", manifest.closed_shift_count},
        {"customerCount", manifest.customer_count},     {"heldOrderCount", manifest.held_order_count},
        {"productCount", manifest.product_count},       {"saleCount", manifest.sale_count},
        {"version", manifest.version},
    };
}

}  // namespace orvix
