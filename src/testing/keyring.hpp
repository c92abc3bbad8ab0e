#pragma once

#include <optional>
#include <string>

namespace orvix::testing {

// Entries of the private keyring of a test, through the `secret-tool` program.
void plant_secret(const std::string& service, const std::string& user, const std::string& value);
std::optional<std::string> look_up_secret(const std::string& service, const std::string& user);
void clear_secret(const std::string& service, const std::string& user);

// The keyring entry of the terminal's device credential.
inline const std::string kDeviceCredentialService = "com.quolvane.orvix.device.v1";
inline const std::string kDeviceCredentialUser = "orvix-device";

// Locks the keyring's default collection.
void lock_default_keyring();

// Starts a new keyring on the files of the running one, which it replaces on
// the bus; returns once the new one owns the secrets name.
void restart_keyring();

// Whether this process is the isolated re-run of a test (see run_isolated).
bool running_isolated();

// Runs the current test again in a new process inside its own keyring
// session, after `environment` (NAME=value words); answers its exit status.
int run_isolated(const std::string& environment = "");

}  // namespace orvix::testing
