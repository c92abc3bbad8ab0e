#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "handover/completion_receipt.hpp"
#include "handover/migration_records.hpp"

namespace orvix {

inline constexpr std::string_view kCompletedKeepsRegisterText =
    "La migración completada conserva la caja local en consulta.";
inline constexpr std::string_view kCancelledCannotReturnText = "La cancelación confirmada de migración no puede retroceder.";
inline constexpr std::string_view kReceiptActionMismatchText =
    "La confirmación firmada no corresponde a la acción solicitada.";

enum class ClosingOutcome { completed, cancelled };

// Closes the stored hand-over (the body of finish and cancel once their locks
// are held and the record is loaded): on a verified receipt of the outcome,
// or, for a cancel without receipt, locally while no remote job can exist.
// An empty receipt is no receipt. On a refusal the record is left as it was.
std::expected<void, std::string> close_migration_record(StoredMigration& migration,
                                                        const std::optional<std::string>& receipt,
                                                        ClosingOutcome outcome,
                                                        const std::expected<TrustedReceiptKey, std::string>& receipt_key);

}  // namespace orvix
