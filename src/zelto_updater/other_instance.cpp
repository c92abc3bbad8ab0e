#include "zelto_updater/other_instance.hpp"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "lib/ascii.hpp"
#include "lib/utf8.hpp"

namespace orvix {
namespace {

constexpr std::string_view kProcFolder = "/proc";

// The installed program's name to look for. Test builds may name another, so
// their runs do not meet a terminal that happens to run on the same machine.
std::string installed_program_name(AppKind kind) {
#ifdef QUOLVANE_TEST_HOOKS
    if (const char* name = std::getenv("QUOLVANE_TEST_KIND_PROGRAM")) return name;
#endif
    return std::string(kind_executable_name(kind));
}

std::optional<pid_t> process_id(const std::string& name) {
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc{} || end != name.data() + name.size()) return std::nullopt;
    return pid;
}

// The image's file name: the executable's link when it can be read, else the
// first word of the command line (readable for every user's processes).
std::optional<std::string> image_name(const std::filesystem::path& process) {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink(process / "exe", error);
    if (!error) return exe.filename().string();
    std::ifstream cmdline(process / "cmdline", std::ios::binary);
    std::string first;
    if (!cmdline || !std::getline(cmdline, first, '\0') || first.empty()) return std::nullopt;
    return std::filesystem::path(first).filename().string();
}

}  // namespace

std::string_view kind_executable_name(AppKind kind) {
    return kind == AppKind::zelto ? "quolvane-zelto" : "quolvane-orvix";
}

std::expected<bool, std::string> other_instance_running(const std::filesystem::path& proc, pid_t own_pid,
                                                        std::string_view kind_name, std::string_view own_name) {
    std::error_code error;
    std::filesystem::directory_iterator entries(proc, error);
    if (error) return std::unexpected(std::string(kInstanceCheckFailedText));
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (error) return std::unexpected(std::string(kInstanceCheckFailedText));
        const auto pid = process_id(entries->path().filename().string());
        if (!pid || *pid == own_pid) continue;
        // A process that ended meanwhile, or a kernel thread, has no image.
        const auto name = image_name(entries->path());
        if (name && (equals_ascii_nocase(*name, kind_name) || equals_ascii_nocase(*name, own_name))) return true;
    }
    if (error) return std::unexpected(std::string(kInstanceCheckFailedText));
    return false;
}

std::expected<void, std::string> refuse_other_instance(AppKind kind) {
    std::error_code error;
    const auto self = std::filesystem::read_symlink(std::filesystem::path(kProcFolder) / "self" / "exe", error);
    const auto own_name = self.filename().string();
    if (error || own_name.empty() || !is_valid_utf8(own_name)) {
        return std::unexpected(std::string(kInstanceCheckFailedText));
    }
    const auto found = other_instance_running(kProcFolder, getpid(), installed_program_name(kind), own_name);
    if (!found) return std::unexpected(found.error());
    if (*found) return std::unexpected(std::string(kOtherInstanceText));
    return {};
}

}  // namespace orvix
