/*
 * Keeps a terminal's credential in the platform credential store, creating it on request when none
 * is stored. orvix_identity_access checks the application and derives the entry's name, then
 * load_or_create_orvix_identity reads and, if needed, writes under one lock. An empty
 * OrvixIdentity is a success meaning that nothing is stored.
 */
#include "orvix_device/identity.hpp"

#include <mutex>

#include "lib/app_kind.hpp"
#include "platform/credential_store.hpp"

namespace orvix {
namespace {

// Held from read to write: otherwise two callers could both find nothing, and the second write
// would replace the identity the first had already returned. write_orvix_credential runs under it
// and must not lock it again.
std::mutex identity_lock;

bool is_terminal_application(std::string_view identifier) {
    return application_kind(identifier) == AppKind::orvix;
}

}  // namespace

std::expected<void, std::string> write_orvix_credential(const std::string& service_name, std::string_view text) {
    const auto written = write_credential(service_name, kOrvixDeviceUser, text);
    if (written) return {};
    return std::unexpected(std::string(written.error() == CredentialStoreError::open_failed ? kStoreNotOpenedText
                                                                                            : kIdentityNotSavedText));
}

std::expected<OrvixIdentity, std::string> load_or_create_orvix_identity(const std::string& service_name, bool create) {
    std::scoped_lock lock(identity_lock);
    const auto stored = read_credential(service_name, kOrvixDeviceUser);
    // A failed read ends here even when creating, so an unreachable or locked store is not
    // mistaken for an empty one.
    if (!stored) {
        return std::unexpected(std::string(stored.error() == CredentialStoreError::open_failed ? kStoreNotOpenedText
                                                                                               : kIdentityUnreadableText));
    }
    if (*stored) {
        auto credential = parse_orvix_credential(**stored);
        if (!credential) return std::unexpected(std::string(kIdentityInvalidText));
        return OrvixIdentity(std::move(*credential));
    }
    if (!create) return OrvixIdentity{};
    auto credential = new_orvix_credential();
    if (!credential) return std::unexpected(credential.error());
    const auto text = serialize_orvix_credential(*credential);
    if (!text) return std::unexpected(text.error());
    // The credential is handed out only after the store accepted it, so no caller gets an identity
    // that was not saved.
    const auto written = write_orvix_credential(service_name, *text);
    if (!written) return std::unexpected(written.error());
    return OrvixIdentity(std::move(*credential));
}

std::expected<OrvixIdentity, std::string> orvix_identity_access(TaskContext& context, bool create) {
    const std::string& identifier = context.app.config().identifier;
    if (!is_terminal_application(identifier)) return std::unexpected(std::string(kNotOrvixText));
    // "com.quolvane.orvix" gives "com.quolvane.orvix.device.v1".
    const std::string service_name = identifier + std::string(kOrvixDeviceServiceSuffix);
    return context.blocking_or(kStoreUnreachableText,
                               [&] { return load_or_create_orvix_identity(service_name, create); });
}

}  // namespace orvix
