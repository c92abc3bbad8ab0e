#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/application.hpp"
#include "handover/migration_records.hpp"

namespace orvix {

inline constexpr std::size_t kMaxCompletionReceiptBytes = 16'384;

inline constexpr std::string_view kReceiptMalformedText = "La confirmación de migración no es válida.";
inline constexpr std::string_view kReceiptUnreadableText = "La confirmación no es válida.";
inline constexpr std::string_view kReceiptSignerText = "La confirmación de migración tiene un firmante no autorizado.";
inline constexpr std::string_view kReceiptSignatureText = "La firma de migración no es válida.";
inline constexpr std::string_view kReceiptMismatchText = "La confirmación no corresponde a esta migración o su destino.";
inline constexpr std::string_view kReceiptKeyMissingText =
    "La clave de confirmación de migraciones no está configurada en esta versión de Zelto.";
inline constexpr std::string_view kReceiptKeyInvalidText =
    "La clave de confirmación de migraciones configurada en esta versión de Zelto no es válida.";

// The statuses a receipt confirms: the hand-over's data committed, or its cancellation.
inline constexpr std::string_view kReceiptStatusCommitted = "committed";
inline constexpr std::string_view kReceiptStatusCancelled = "cancelled";

// The receipt's first part.
struct ReceiptHeader {
    std::string alg;
    std::string kid;
    std::optional<std::string> typ;
};

// The receipt's second part: what the service confirms.
struct CompletionClaims {
    std::string iss;
    std::string aud;
    std::string sub;
    std::string status;
    std::string job_id;
    std::string snapshot_hash;
    std::uint64_t source_revision = 0;
    std::string tenant_document_id;
    std::string branch_document_id;
    std::string register_document_id;
    std::int64_t iat = 0;
    bool operator==(const CompletionClaims&) const = default;
};

// The connected service's receipt-signing key.
struct TrustedReceiptKey {
    std::string key_id;
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
};

// The key of the build's configuration: a key id and 43 characters of
// unpadded URL-safe base64. Fails with the Spanish text that every operation
// needing the key then answers.
std::expected<TrustedReceiptKey, std::string> trusted_receipt_key_from_texts(std::string_view key_id,
                                                                             std::string_view public_key);

// The key the build configures for the hand-over facility. In test builds a
// key made for the test run may stand in for it.
std::expected<TrustedReceiptKey, std::string> read_trusted_receipt_key(const framework::AppConfig& config);

// Readers of the decoded JSON of the receipt's parts; a repeated, missing or
// unknown member is refused.
std::optional<ReceiptHeader> read_receipt_header(std::string_view json);
std::optional<CompletionClaims> read_completion_claims(std::string_view json);

// Checks a completion receipt against the trusted key and the stored
// hand-over; the claims, or the message of the first check that fails.
std::expected<CompletionClaims, std::string> verify_completion_receipt(std::string_view receipt,
                                                                       const TrustedReceiptKey& key,
                                                                       const NativeMigration& migration);

}  // namespace orvix
