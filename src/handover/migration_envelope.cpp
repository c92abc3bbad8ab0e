/*
 * Turns a request into a signed envelope. The signing text fixes the order of the values, and the
 * envelope repeats the same values next to the signature so that a receiver can rebuild that text.
 */
#include "handover/migration_envelope.hpp"

#include "framework/core/json.hpp"
#include "handover/handover_helpers.hpp"

namespace orvix {

std::string migration_signing_text(const InstallationKey& key, const MigrationRequest& request) {
    // Position alone tells the values apart, so order and count must match the verifier's. The
    // payload enters only as a digest.
    framework::Json values = framework::Json::array({
        std::string(kMigrationSigningTag),
        key.key_id(),
        key.public_key(),
        request.request_id,
        request.issued_at,
        request.action,
        request.job_id,
        request.target.tenant_document_id,
        request.target.branch_document_id,
        request.target.register_document_id,
        sha256_base64url(request.payload),
    });
    return values.dump();
}

MigrationEnvelope sign_migration_request(const InstallationKey& key, const MigrationRequest& request) {
    // Signs the payload's digest, while the envelope carries the payload itself; both must come
    // from the same unchanged bytes.
    const auto signature = key.sign(migration_signing_text(key, request));
    return MigrationEnvelope{
        .installation_id = key.key_id(),
        .device_public_key = key.public_key(),
        .request_id = request.request_id,
        .issued_at = request.issued_at,
        .action = request.action,
        .job_id = request.job_id,
        .tenant_document_id = request.target.tenant_document_id,
        .branch_document_id = request.target.branch_document_id,
        .register_document_id = request.target.register_document_id,
        .payload = request.payload,
        .signature = base64url_text(signature),
    };
}

}  // namespace orvix
