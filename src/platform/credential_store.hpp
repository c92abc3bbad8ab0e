#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvix {

// The operating system's credential store (the Secret Service's default
// collection), one entry per service name and user name.
enum class CredentialStoreError {
    open_failed,   // the entry cannot be named (an empty service or user)
    read_failed,   // the store is missing, locked, or the entry unreadable
    write_failed,
    delete_failed,  // the store is missing, locked, or refused the removal
};

// The entry's text, or nothing when the store holds no such entry. A store
// that cannot be reached or is locked is a read failure, never "absent".
std::expected<std::optional<std::string>, CredentialStoreError> read_credential(std::string_view service,
                                                                                std::string_view user);

// Creates or replaces the entry's text.
std::expected<void, CredentialStoreError> write_credential(std::string_view service, std::string_view user,
                                                           std::string_view text);

// Removes the entry; an entry that does not exist counts as removed.
std::expected<void, CredentialStoreError> delete_credential(std::string_view service, std::string_view user);

}  // namespace orvix
