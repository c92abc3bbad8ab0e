#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/application.hpp"

namespace orvix::testing {

// A fresh folder under the system's temporary folder, removed afterwards.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Points the user's data folder at a temporary folder for one test.
class ScopedDataHome {
public:
    ScopedDataHome();
    ~ScopedDataHome();
    const std::filesystem::path& path() const { return folder_.path(); }

private:
    TempFolder folder_;
    std::string previous_;
    bool had_previous_ = false;
};

// Collects the replies of calls made in a test.
class ReplyLog {
public:
    framework::Responder responder(std::string command);
    std::vector<framework::Reply> replies() const;

private:
    mutable std::mutex mutex_;
    std::vector<framework::Reply> replies_;
};

// Whether the text is a UUID version 4 of the RFC 4122 variant, lower-case
// and hyphenated.
bool is_lower_uuid_v4(std::string_view text);

// The whole content of a file (empty when it cannot be read).
std::string read_file(const std::filesystem::path& file);

// The register's application identifier.
inline constexpr const char* kRegisterIdentifier = "com.quolvane.zelto";

// A configuration with only the names set, as the commands under test see it.
framework::AppConfig test_config(std::string identifier = "com.quolvane.orvix");

framework::Invocation make_call(std::string command, framework::Json args, framework::Responder responder,
                                std::string label = "main", std::shared_ptr<framework::Window> window = nullptr);

// The headless host's program.
std::filesystem::path host_program();

// Runs the headless host with `input` on its standard input.
struct HostRun {
    int exit_code;
    std::vector<framework::Json> lines;
    std::string error_output;
};
HostRun run_host(const std::vector<std::string>& arguments, const std::string& input,
                 const std::filesystem::path& data_home);

// Runs `body` in a child process with a mount namespace of its own in which
// `folder` is a new tmpfs of `size` (mount's size option, e.g. "3m"), and
// answers the child's exit status (what `body` answered); nothing when this
// machine gives a test no mount namespace.
std::optional<int> in_small_file_system(const std::filesystem::path& folder, const char* size,
                                        const std::function<int()>& body);

// Writes `file` until its file system has no byte left.
void fill_file_system(const std::filesystem::path& file);

}  // namespace orvix::testing
