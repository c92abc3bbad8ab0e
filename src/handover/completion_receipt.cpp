/*
 * Reads the configured receipt key and verifies signed completion receipts, which are compact
 * tokens of three base64url parts: header, claims and signature. trusted_receipt_key_from_texts
 * turns two settings into a key, and verify_completion_receipt uses it to accept a receipt for one
 * particular migration. The signature is checked before the claims are decoded, so nothing is read
 * from claims the key holder did not sign. Each stage has its own refusal text, though failures
 * within a stage share one.
 */
#include "handover/completion_receipt.hpp"

#include <cstdlib>
#include <vector>

#include "handover/handover_helpers.hpp"
#include "handover/strict_json.hpp"
#include "lib/refusal.hpp"
#include "lib/utf8.hpp"

namespace orvix {
namespace {

using framework::Json;

constexpr std::string_view kFacilityName = "zeltoMigration";
constexpr std::string_view kReceiptKeyIdSetting = "receiptKeyId";
constexpr std::string_view kReceiptPublicKeySetting = "receiptPublicKey";

// The algorithm and type are fixed here and the header must repeat them exactly; it has no say in
// how the signature is verified.
constexpr std::string_view kAlgorithm = "EdDSA";
constexpr std::string_view kTokenType = "JWT";
constexpr std::string_view kIssuer = "quolvane-zelto";
constexpr std::string_view kAudience = "quolvane-zelto-migration";
constexpr std::size_t kReceiptParts = 3;

// The three parts, or nothing for another count, an empty part or "=" fill.
std::optional<std::array<std::string_view, kReceiptParts>> split_receipt(std::string_view receipt) {
    std::array<std::string_view, kReceiptParts> parts{};
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = receipt.find('.', start);
        // Without a further dot the length is npos, which takes the rest of the text as the last
        // part.
        const std::string_view part = receipt.substr(start, dot == std::string_view::npos ? dot : dot - start);
        // The count is tested before the part is stored, so a fourth part is refused instead of
        // being written past the array. A trailing dot, as in "a.b.", yields an empty third part
        // and is refused as well.
        if (count == kReceiptParts || part.empty() || part.find('=') != std::string_view::npos) return std::nullopt;
        parts[count++] = part;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (count != kReceiptParts) return std::nullopt;
    return parts;
}

std::optional<std::string> decoded_text(std::string_view part) {
    const auto bytes = decode_base64url(part);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

// Ties the claims to this one migration: installation, job, snapshot, revision and target must all
// agree. A migration that has no job id yet matches no receipt. Either final status passes;
// whether it is the requested one is left to the caller.
bool claims_match(const CompletionClaims& claims, const NativeMigration& migration) {
    const MigrationTarget& target = migration.target;
    return claims.iss == kIssuer && claims.aud == kAudience && claims.sub == migration.installation_id &&
           (claims.status == kReceiptStatusCommitted || claims.status == kReceiptStatusCancelled) && migration.job_id &&
           claims.job_id == *migration.job_id && claims.snapshot_hash == migration.snapshot_hash &&
           claims.source_revision == migration.source_revision &&
           claims.tenant_document_id == target.tenant_document_id &&
           claims.branch_document_id == target.branch_document_id &&
           claims.register_document_id == target.register_document_id && claims.iat > 0;
}

// A missing setting, one that is not a string, or settings that are not an object all give empty
// text, which is later refused as a missing key.
std::string setting_text(const Json& settings, std::string_view name) {
    const auto found = settings.is_object() ? settings.find(name) : settings.end();
    return found != settings.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

std::expected<TrustedReceiptKey, std::string> trusted_receipt_key_from_texts(std::string_view key_id,
                                                                             std::string_view public_key) {
    if (key_id.empty() || public_key.empty()) return refuse(kReceiptKeyMissingText);
    if (!is_valid_utf8(key_id)) return refuse(kReceiptKeyInvalidText);
    const auto bytes = decode_base64url(public_key);
    // The decoded length must be exact before the copy below, which writes as many bytes as were
    // decoded.
    if (!bytes || bytes->size() != crypto_sign_PUBLICKEYBYTES) return refuse(kReceiptKeyInvalidText);
    TrustedReceiptKey key{.key_id = std::string(key_id)};
    std::copy(bytes->begin(), bytes->end(), key.public_key.begin());
    return key;
}

std::expected<TrustedReceiptKey, std::string> read_trusted_receipt_key(const framework::AppConfig& config) {
    const auto facility = config.plugins.is_object() ? config.plugins.find(kFacilityName) : config.plugins.end();
    // Without the facility entry this is JSON null, so both settings come out empty and the key is
    // reported as missing.
    const Json settings = facility != config.plugins.end() ? *facility : Json();
    std::string key_id = setting_text(settings, kReceiptKeyIdSetting);
    std::string public_key = setting_text(settings, kReceiptPublicKeySetting);
#ifdef QUOLVANE_TEST_HOOKS
    // In builds with this macro a variable that is set replaces the configured value, even when it
    // is set to empty text.
    if (const char* test_id = std::getenv("QUOLVANE_TEST_RECEIPT_KEY_ID")) key_id = test_id;
    if (const char* test_key = std::getenv("QUOLVANE_TEST_RECEIPT_PUBLIC_KEY")) public_key = test_key;
#endif
    return trusted_receipt_key_from_texts(key_id, public_key);
}

std::optional<ReceiptHeader> read_receipt_header(std::string_view json) {
    const auto parsed = parse_strict_json(json);
    if (!parsed) return std::nullopt;
    RecordReader reader(*parsed, "Header", RecordReader::Unknown::refused);
    ReceiptHeader header{.alg = reader.text("alg"), .kid = reader.text("kid"), .typ = reader.optional_text("typ")};
    // Unknown members are refused, and the header is handed out only after finish() has reported
    // no problem. An absent typ passes this point but fails the comparison in
    // verify_completion_receipt.
    if (reader.finish()) return std::nullopt;
    return header;
}

std::optional<CompletionClaims> read_completion_claims(std::string_view json) {
    const auto parsed = parse_strict_json(json);
    if (!parsed) return std::nullopt;
    RecordReader reader(*parsed, "CompletionClaims", RecordReader::Unknown::refused);
    // The claims follow the same rule as the header: fields are read first, and finish() then
    // decides whether they may be used.
    CompletionClaims claims{
        .iss = reader.text("iss"),
        .aud = reader.text("aud"),
        .sub = reader.text("sub"),
        .status = reader.text("status"),
        .job_id = reader.text("jobId"),
        .snapshot_hash = reader.text("snapshotHash"),
        .source_revision = reader.unsigned_number("sourceRevision"),
        .tenant_document_id = reader.text("tenantDocumentId"),
        .branch_document_id = reader.text("branchDocumentId"),
        .register_document_id = reader.text("registerDocumentId"),
        .iat = reader.signed_number("iat"),
    };
    if (reader.finish()) return std::nullopt;
    return claims;
}

std::expected<CompletionClaims, std::string> verify_completion_receipt(std::string_view receipt,
                                                                       const TrustedReceiptKey& key,
                                                                       const NativeMigration& migration) {
    // The size limit comes first so that an oversized text is refused before any splitting or
    // decoding.
    if (receipt.size() > kMaxCompletionReceiptBytes) return refuse(kReceiptMalformedText);
    const auto parts = split_receipt(receipt);
    if (!parts) return refuse(kReceiptMalformedText);
    const auto& [header_part, claims_part, signature_part] = *parts;

    const auto header_text = decoded_text(header_part);
    const auto header = header_text ? read_receipt_header(*header_text) : std::nullopt;
    if (!header) return refuse(kReceiptUnreadableText);
    // A different key id is refused here, before any signature work, and gets the signer text
    // instead of the signature text.
    if (header->alg != kAlgorithm || header->kid != key.key_id || header->typ != kTokenType) {
        return refuse(kReceiptSignerText);
    }

    const auto signature = decode_base64url(signature_part);
    // The verify call reads a fixed number of bytes through a bare pointer, so the length has to
    // be right beforehand.
    if (!signature || signature->size() != crypto_sign_BYTES) return refuse(kReceiptSignatureText);
    // The signing input is the text as received, never re-encoded.
    const std::string_view signing_input = receipt.substr(0, header_part.size() + 1 + claims_part.size());
    if (crypto_sign_verify_detached(signature->data(), reinterpret_cast<const unsigned char*>(signing_input.data()),
                                    signing_input.size(), key.public_key.data()) != 0) {
        return refuse(kReceiptSignatureText);
    }

    const auto claims_text = decoded_text(claims_part);
    const auto claims = claims_text ? read_completion_claims(*claims_text) : std::nullopt;
    if (!claims) return refuse(kReceiptUnreadableText);
    // A genuine signature is not enough, since the same key may have signed a receipt for another
    // migration.
    if (!claims_match(*claims, migration)) return refuse(kReceiptMismatchText);
    return *claims;
}

}  // namespace orvix
