#include "zelto_updater/other_instance.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "testing/test_support.hpp"

namespace orvix {
namespace {

// A process folder with one entry per process: its executable link, or only
// its command line (as for another user's process), or nothing (a kernel thread).
class FakeProc {
public:
    void add(pid_t pid, const std::string& exe) {
        const auto folder = make(pid);
        std::filesystem::create_symlink("/opt/app/" + exe, folder / "exe");
    }
    void add_cmdline(pid_t pid, const std::string& argv0) {
        std::ofstream(make(pid) / "cmdline", std::ios::binary) << argv0 << '\0' << "--flag" << '\0';
    }
    void add_kernel_thread(pid_t pid) { make(pid); }
    const std::filesystem::path& path() const { return folder_.path(); }

private:
    std::filesystem::path make(pid_t pid) {
        const auto folder = folder_.path() / std::to_string(pid);
        std::filesystem::create_directory(folder);
        return folder;
    }
    testing::TempFolder folder_;
};

TEST(OtherInstance, FindsTheKindsNameAndOurOwnNameInAnyCase) {
    struct Case {
        std::string name;
        std::function<void(FakeProc&)> fill;
        bool found;
    };
    // This instance runs from a copy named "copia-orvix"; the installed
    // program's file is named as the kind's program is on this platform.
    const std::vector<Case> cases = {
        {"nothing else", [](FakeProc& p) { p.add(10, "bash"); }, false},
        {"the kind's name", [](FakeProc& p) { p.add(11, "quolvane-orvix"); }, true},
        {"the kind's name in capitals", [](FakeProc& p) { p.add(11, "QUOLVANE-Orvix"); }, true},
        {"our own file name", [](FakeProc& p) { p.add(12, "copia-orvix"); }, true},
        {"the other application", [](FakeProc& p) { p.add(13, "quolvane-zelto"); }, false},
        {"a name that only begins like the kind's", [](FakeProc& p) { p.add(13, "quolvane-orvix-host"); }, false},
        {"only ourselves", [](FakeProc& p) { p.add(100, "copia-orvix"); }, false},
        {"a command line only", [](FakeProc& p) { p.add_cmdline(14, "/opt/quolvane/quolvane-orvix"); }, true},
        {"kernel threads and other entries",
         [](FakeProc& p) {
             p.add_kernel_thread(2);
             std::filesystem::create_directory(p.path() / "self");
         },
         false},
    };
    for (const auto& c : cases) {
        FakeProc proc;
        c.fill(proc);
        EXPECT_EQ(other_instance_running(proc.path(), 100, kind_executable_name(AppKind::orvix), "copia-orvix"),
                  c.found)
            << c.name;
    }
    FakeProc register_proc;
    register_proc.add(15, "quolvane-zelto");
    EXPECT_EQ(other_instance_running(register_proc.path(), 100, kind_executable_name(AppKind::zelto), "copia"), true);
    EXPECT_EQ(other_instance_running("/nonexistent-proc", 100, kind_executable_name(AppKind::orvix), "x"),
              std::unexpected(std::string(kInstanceCheckFailedText)));
}

// Named like this test program, in other letters' case: a process named like
// the kind's program would be seen by the host tests running beside this one.
TEST(OtherInstance, SeesARunningProcessNamedLikeThisProgram) {
    testing::TempFolder folder;
    const auto own = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    std::string shouted = own;
    for (auto& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto program = folder.path() / shouted;
    std::filesystem::copy_file("/bin/sleep", program);
    const pid_t child = fork();
    if (child == 0) {
        execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);
    // Until the exec the child still runs this test's image.
    for (int i = 0; i < 200 && std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe") != program;
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(refuse_other_instance(AppKind::orvix), std::unexpected(std::string(kOtherInstanceText)));
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace orvix
