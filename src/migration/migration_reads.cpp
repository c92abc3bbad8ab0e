/*
 * Answers the page's two questions about a stored hand-over: what state it is in, and what one
 * chunk of its frozen archive holds. Both commands run inside context.blocking and keep the
 * database lock for the whole read, and both load the stored row first, so a damaged row is
 * reported before its phase or archive is looked at.
 */
#include "handover/completion_receipt.hpp"
#include "handover/handover_database.hpp"
#include "lib/refusal.hpp"
#include "migration/migration_archive.hpp"
#include "migration/migration_commands.hpp"

namespace orvix {
namespace {

constexpr std::string_view kPrepareBeforeChunksText = "Prepara la migración antes de leer sus partes.";
constexpr std::string_view kCompletedWithoutReceiptText = "Falta la confirmación firmada de esta migración.";
constexpr std::string_view kReceiptNotCommittedText =
    "El estado guardado no tiene una confirmación de migración válida.";

// A completed hand-over is shown only with the service's verified word that
// it committed the data.
std::expected<void, std::string> check_completed(const NativeMigration& state,
                                                 const std::expected<TrustedReceiptKey, std::string>& receipt_key) {
    // The missing receipt is reported before the missing key, so a completed row without a receipt
    // gets the same answer whether or not a key is configured.
    if (!state.completion_receipt) return refuse(kCompletedWithoutReceiptText);
    if (!receipt_key) return std::unexpected(receipt_key.error());
    const auto claims = verify_completion_receipt(*state.completion_receipt, *receipt_key, state);
    if (!claims) return std::unexpected(claims.error());
    if (claims->status != kReceiptStatusCommitted) return refuse(kReceiptNotCommittedText);
    return {};
}

}  // namespace

CommandResult get_zelto_migration(TaskContext& context, std::shared_ptr<OfflineStore> authority) {
    return context.blocking([&]() -> CommandResult {
        auto locked = authority->database->lock();
        const auto stored = load_stored_migration(locked.connection);
        if (!stored) return std::unexpected(stored.error());
        // The outer value carries a load failure and the inner one an absent row; absence is a
        // successful null here, while the chunk read refuses it.
        if (!*stored) return nullptr;
        const NativeMigration& state = (*stored)->public_state;
        if (state.phase == kPhaseCompleted) {
            if (auto checked = check_completed(state, authority->trusted_receipt_key); !checked) {
                return std::unexpected(std::move(checked.error()));
            }
        }
        return native_migration_value(state);
    });
}

CommandResult read_zelto_migration_chunk(TaskContext& context, std::uint64_t index,
                                         std::shared_ptr<OfflineStore> authority) {
    return context.blocking([&]() -> CommandResult {
        auto locked = authority->database->lock();
        const auto stored = load_stored_migration(locked.connection);
        if (!stored) return std::unexpected(stored.error());
        if (!*stored) return refuse(kPrepareBeforeChunksText);
        // The archive is checked as a whole on each call, so one changed byte refuses every chunk.
        // The phase is not consulted: a cancelled hand-over still gives out its chunks.
        const auto archive = read_migration_archive(locked.connection, **stored);
        if (!archive) return std::unexpected(archive.error());
        const auto chunk = read_migration_chunk(*archive, index);
        if (!chunk) return std::unexpected(chunk.error());
        return migration_chunk_value(*chunk);
    });
}

}  // namespace orvix
