#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "testing/test_support.hpp"

namespace orvix::testing {

// The permission bits of `path` itself (a link's own when it is one).
inline std::filesystem::perms own_mode(const std::filesystem::path& path) {
    return std::filesystem::symlink_status(path).permissions() & std::filesystem::perms::all;
}

// Sets the umask for one test, so modes show what the program asks for.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t previous_;
};

// A file and a folder of the user's, outside the program's folders, for a
// link planted at one of the program's names to point to. `unchanged()` holds
// while both have their bytes, their modes and the folder its entries.
class LinkTargets {
public:
    LinkTargets() {
        std::ofstream(file()) << kFileBytes;
        std::filesystem::permissions(file(), kFileMode);
        std::filesystem::create_directory(folder());
        std::ofstream(folder() / "kept.txt") << kFileBytes;
        std::filesystem::permissions(folder(), kFolderMode);
    }
    std::filesystem::path file() const { return place_.path() / "target.txt"; }
    std::filesystem::path folder() const { return place_.path() / "target-folder"; }
    std::filesystem::path missing() const { return place_.path() / "not-there"; }

    ::testing::AssertionResult unchanged() const {
        if (read_file(file()) != kFileBytes) return ::testing::AssertionFailure() << "the target file's bytes changed";
        if (own_mode(file()) != kFileMode) return ::testing::AssertionFailure() << "the target file's mode changed";
        if (own_mode(folder()) != kFolderMode) return ::testing::AssertionFailure() << "the target folder's mode changed";
        std::set<std::string> entries;
        for (const auto& entry : std::filesystem::directory_iterator(folder())) entries.insert(entry.path().filename());
        if (entries != std::set<std::string>{"kept.txt"}) return ::testing::AssertionFailure() << "the target folder changed";
        if (std::filesystem::exists(std::filesystem::symlink_status(missing()))) {
            return ::testing::AssertionFailure() << "a file appeared where a dangling link pointed";
        }
        return ::testing::AssertionSuccess();
    }

private:
    static constexpr const char* kFileBytes = "the user's own bytes\n";
    static constexpr auto kFileMode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                      std::filesystem::perms::group_read;
    static constexpr auto kFolderMode = std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                        std::filesystem::perms::group_exec;
    TempFolder place_;
};

// The links a planted-link table tries at one name: to the user's file, to
// the user's folder, and to nothing.
struct PlantedLink {
    const char* what;
    std::filesystem::path (LinkTargets::*target)() const;
};
inline constexpr PlantedLink kPlantedLinks[] = {
    {"link to a file", &LinkTargets::file},
    {"link to a folder", &LinkTargets::folder},
    {"dangling link", &LinkTargets::missing},
};

// A small file system (tmpfs) mounted over `where` for one test, in a mount
// namespace of this test process alone, so a full disk or a read-only folder
// can be shown without touching the machine's own mounts.
class SmallFileSystem {
public:
    SmallFileSystem(const std::filesystem::path& where, std::size_t bytes) : where_(where) {
        enter_private_mounts();
        std::filesystem::create_directories(where_);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", 0, options.c_str()) == 0;
        EXPECT_TRUE(mounted_) << "tmpfs on " << where_ << ": " << std::strerror(errno);
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    void make_read_only() {
        EXPECT_EQ(::mount(nullptr, where_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
    }

private:
    // Once per process, before the commands' threads start: they share it.
    static void enter_private_mounts() {
        static const bool entered = ::unshare(CLONE_NEWNS) == 0 &&
                                    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        ASSERT_TRUE(entered) << "a private mount namespace needs root: " << std::strerror(errno);
    }

    std::filesystem::path where_;
    bool mounted_ = false;
};

}  // namespace orvix::testing
