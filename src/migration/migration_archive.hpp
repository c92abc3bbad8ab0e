#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/json.hpp"
#include "handover/migration_records.hpp"

namespace orvix {

inline constexpr std::uint64_t kMigrationChunkBytes = 262'144;
inline constexpr std::uint64_t kMaxMigrationArchiveBytes = 26'214'400;
inline constexpr std::string_view kArchiveFormat = "quolvane-zelto-migration";

inline constexpr std::string_view kOriginalRegisterMissingText = "No se encontró la caja original de esta migración.";
inline constexpr std::string_view kOriginalRegisterChangedText =
    "La caja original cambió después de preparar la migración. Conserva el respaldo y consulta con Quolvane.";
inline constexpr std::string_view kFrozenArchiveChangedText =
    "El archivo congelado de migración cambió. Conserva tus datos y consulta con Quolvane.";
inline constexpr std::string_view kChunkInvalidText = "La parte de migración no es válida.";

// The frozen document and what it holds.
struct MigrationArchive {
    std::string bytes;
    MigrationManifest manifest;
};

// One chunk of the frozen archive as the page and the signed upload carry it.
struct MigrationChunk {
    std::uint64_t index = 0;
    std::string chunk_base64;
    std::string chunk_hash;
};

// A picture the page carries that products may name by path.
struct BuiltinPicture {
    std::string_view path;
    std::string_view mime;
    std::string_view bytes;
};

// The picture of one path of the page's own files; nothing for any other path.
std::optional<BuiltinPicture> builtin_picture(std::string_view path);

// Freezes a decoded offline register into the archive, or says why it cannot
// be handed over yet.
std::expected<MigrationArchive, std::string> build_migration_archive(std::string_view snapshot);

// The offline register still has the installation, revision and content the
// hand-over froze. The caller holds the database lock.
std::expected<void, std::string> verify_original_register(sqlite3* connection, const StoredMigration& migration);

// The stored archive, checked against the recorded size and digest. The
// caller holds the database lock.
std::expected<std::string, std::string> read_migration_archive(sqlite3* connection, const StoredMigration& migration);

// Chunk `index` of the archive.
std::expected<MigrationChunk, std::string> read_migration_chunk(std::string_view archive, std::uint64_t index);

// The chunk with its members in the order "index", "chunkBase64", "chunkHash";
// the compact text is the signed upload's payload.
framework::Json migration_chunk_value(const MigrationChunk& chunk);
std::string migration_chunk_json(const MigrationChunk& chunk);

// The manifest as an object whose keys come out in ascending byte order.
framework::Json migration_manifest_value(const MigrationManifest& manifest);

// The number of chunks of an archive of `total_bytes`.
constexpr std::uint64_t migration_chunk_count(std::uint64_t total_bytes) {
    return total_bytes / kMigrationChunkBytes + (total_bytes % kMigrationChunkBytes == 0 ? 0 : 1);
}

}  // namespace orvix
