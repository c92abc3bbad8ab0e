#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "handover/installation_key.hpp"
#include "handover/migration_records.hpp"

namespace orvix {

inline constexpr std::string_view kMigrationSigningTag = "quolvane-zelto-migration-v1";

// What one signed request says, besides the key that signs it.
struct MigrationRequest {
    std::string request_id;  // a fresh UUID version 4, lower-case and hyphenated
    std::int64_t issued_at = 0;
    std::string action;
    std::string job_id;  // empty for "create"
    MigrationTarget target;
    std::string payload;  // compact JSON; "{}" for an action without one
};

// The text that is signed: a compact JSON array of the tag, the key's id and
// public key, the request's values and the payload's digest.
std::string migration_signing_text(const InstallationKey& key, const MigrationRequest& request);

// The request signed with the installation key (pure Ed25519 over the UTF-8
// bytes of the signing text).
MigrationEnvelope sign_migration_request(const InstallationKey& key, const MigrationRequest& request);

}  // namespace orvix
