// Check, download and install through the headless host over real TLS: the
// installer reaches the launcher byte for byte and the host ends with 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "framework/core/json.hpp"
#include "testing/fake_service.hpp"
#include "testing/release_versions.hpp"
#include "testing/test_support.hpp"
#include "zelto_updater/installer_launch.hpp"

namespace orvix {
namespace {

using framework::Json;
using namespace std::chrono_literals;

// The limit for one line, not for a whole reply: reply() starts it afresh for each line it reads.
constexpr auto kLineWait = 30s;

// Decoded bytes never outnumber the characters of their base64 text, so the text's size is room
// enough, and the buffer is then cut to the decoded length: "AAEC" reserves 4 bytes and ends with
// 3.
std::string from_base64(const std::string& text) {
    std::string bytes(text.size(), '\0');
    std::size_t length = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(), nullptr,
                      &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
    bytes.resize(length);
    return bytes;
}

// The host run from a copy under a name of its own, so the other-instance
// check meets no other test's host.
class HostProcess {
public:
    // Starts the host with its stdin and stdout on pipes, over which the test exchanges lines of
    // JSON with it.
    HostProcess(const std::filesystem::path& data_home, const std::filesystem::path& launcher) {
        program_ = folder_.path() / ("updhost-" + std::to_string(getpid()));
        std::filesystem::copy_file(QUOLVANE_HOST_PATH, program_);
        int in[2];
        int out[2];
        // Close-on-exec keeps the parent's pipe ends out of the host, which would otherwise hold a
        // write end of its own stdin and never see it close. dup2 clears the flag on the two
        // copies the host needs.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        // Set before the fork: the child only execs.
        setenv("XDG_DATA_HOME", data_home.c_str(), 1);
        setenv("QUOLVANE_TEST_UPDATE_LAUNCHER", launcher.c_str(), 1);
        // A terminal running on this machine meanwhile is not this test's other instance.
        setenv("QUOLVANE_TEST_KIND_PROGRAM", ("updhost-kind-" + std::to_string(getpid())).c_str(), 1);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            execl(program_.c_str(), program_.c_str(), static_cast<char*>(nullptr));
            // Reached only when the exec failed. _exit skips the exit handlers and the buffered
            // output the child copied from the test program.
            _exit(127);
        }
        // The child has its own copy of the environment by now, so removing these keeps them from
        // later tests.
        unsetenv("QUOLVANE_TEST_UPDATE_LAUNCHER");
        unsetenv("QUOLVANE_TEST_KIND_PROGRAM");
        // The parent has to drop the child's ends: while it held out[1] open, read would never
        // report the end of the host's output.
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    // A host whose exit was not yet collected is ended with SIGTERM and reaped, so it does not
    // outlive the test. Once exit_status has collected it, the pid may belong to another process
    // and must not be signalled.
    ~HostProcess() {
        if (input_ >= 0) close(input_);
        close(output_);
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    void send(int id, const std::string& command, const Json& args) {
        const auto line = Json{{"id", id}, {"cmd", command}, {"args", args}}.dump() + "\n";
        // A failed assertion returns from send alone; the calling test goes on.
        ASSERT_EQ(write(input_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }

    // The next line, or nothing when the host wrote none within kLineWait.
    std::optional<Json> next_line() {
        const auto deadline = std::chrono::steady_clock::now() + kLineWait;
        while (true) {
            // A read can bring part of a line or several at once, so whole lines are served from
            // the buffer first: after "a\nb\n" arrives, this call returns a and the next one
            // returns b without polling.
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                auto line = Json::parse(buffer_.substr(0, end));
                buffer_.erase(0, end + 1);
                return line;
            }
            pollfd ready{output_, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // One deadline covers the whole call, so output that trickles in without a newline
            // cannot stretch the wait.
            if (left <= 0ms || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char chunk[4096];
            const ssize_t got = read(output_, chunk, sizeof chunk);
            // Zero is the end of the host's output and a negative count a read error; an
            // unfinished line in the buffer is not returned.
            if (got <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // The reply to `id`, the events before it collected.
    Json reply(int id, std::vector<Json>* events = nullptr) {
        // Replies to other ids are read and dropped, so a caller has to await its replies in the
        // order they arrive.
        while (auto line = next_line()) {
            if (line->contains("event")) {
                if (events) events->push_back(*line);
                continue;
            }
            if ((*line)["id"] == id) return *line;
        }
        ADD_FAILURE() << "no reply to " << id;
        return {};
    }

    Json call(int id, const std::string& command, const Json& args = Json::object()) {
        send(id, command, args);
        return reply(id);
    }

    // The exit status, waiting up to `wait` for the end.
    std::optional<int> exit_status(std::chrono::milliseconds wait) {
        // Tries without blocking every 20 ms, so a wait of 10 s allows 500 tries.
        for (auto left = wait; left > 0ms; left -= 20ms) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                // An end by signal gives -1, which no real exit status can equal, as those run
                // from 0 to 255.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

private:
    testing::TempFolder folder_;
    std::filesystem::path program_;
    pid_t pid_ = -1;
    bool ended_ = false;
    int input_ = -1;
    int output_ = -1;
    std::string buffer_;
};

class UpdateHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto keys = fake_.control("GET", "/updates/keys");
        // Has to be set before a HostProcess is built, since the host inherits the environment at
        // the fork.
        setenv("QUOLVANE_TEST_UPDATE_PUBLIC_KEY", keys["updatePublicKey"].get<std::string>().c_str(), 1);
        // The script writes both results under .part names and renames them, `path` last. Once
        // `path` exists, `received` is complete too, and the wait in the test relies on that
        // order.
        launcher_ = scratch_.path() / "launcher.sh";
        // Keeps what it was given: the installer's bytes and its path.
        std::ofstream(launcher_) << "#!/bin/sh\n"
                                 << "printf '%s' \"$1\" > '" << (scratch_.path() / "path.part").string() << "'\n"
                                 << "cp \"$1\" '" << (scratch_.path() / "received.part").string() << "'\n"
                                 << "mv '" << (scratch_.path() / "received.part").string() << "' '"
                                 << (scratch_.path() / "received").string() << "'\n"
                                 << "mv '" << (scratch_.path() / "path.part").string() << "' '"
                                 << (scratch_.path() / "path").string() << "'\n";
        std::filesystem::permissions(launcher_, std::filesystem::perms::owner_all);
        // The answer carries the installer's bytes as base64, kept to compare with what the
        // launcher received.
        release_ = fake_.control("POST", "/updates/release", {{"version", newer_}, {"size", 70'000}});
    }
    void TearDown() override { unsetenv("QUOLVANE_TEST_UPDATE_PUBLIC_KEY"); }

    // Checks and downloads; answers the update's id.
    std::string prepare(HostProcess& host) {
        const auto checked = host.call(1, "check_zelto_update", {{"channel", "stable"}});
        EXPECT_EQ(checked["value"]["status"], "available") << checked.dump();
        const auto id = checked["value"]["updateId"].get<std::string>();
        const auto downloaded = host.call(2, "download_zelto_update", {{"updateId", id}});
        EXPECT_EQ(downloaded["value"]["status"], "ready") << downloaded.dump();
        return id;
    }

    const std::string newer_ = testing::next_patch_version();
    testing::FakeService fake_;
    testing::ScopedDataHome home_;
    testing::TempFolder scratch_;
    std::filesystem::path launcher_;
    Json release_;
};

TEST_F(UpdateHostTest, TheLauncherReceivesTheVerifiedInstallerAndTheHostEnds) {
    HostProcess host(home_.path(), launcher_);
    const auto id = prepare(host);
    std::vector<Json> events;
    // Sent without awaiting a reply, because a successful install ends the host before it can
    // answer.
    host.send(3, "install_zelto_update", {{"updateId", id}});
    while (auto line = host.next_line()) events.push_back(*line);  // until the host ends
    // The loop above also ends after a silence of kLineWait, so this status is what proves that
    // the host ended.
    EXPECT_EQ(host.exit_status(10s), 0);
    ASSERT_EQ(events.size(), 1u);  // "installing"; the program ends before it could answer
    EXPECT_EQ(events[0]["payload"]["status"], "installing");

    // The launcher runs on its own and may finish after the host, so its last file is awaited for
    // up to 500 pauses of 10 ms, about 5 s.
    for (int i = 0; i < 500 && !std::filesystem::exists(scratch_.path() / "path"); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(testing::read_file(scratch_.path() / "received"), from_base64(release_["bodyBase64"].get<std::string>()));
    const std::filesystem::path installer = testing::read_file(scratch_.path() / "path");
    EXPECT_EQ(installer.filename(), "Quolvane-Orvix_" + newer_ + "_x64-setup.exe");
    struct stat folder {};
    ASSERT_EQ(stat(installer.parent_path().c_str(), &folder), 0);
    // The installer lies alone in a folder that only its owner can enter.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(installer.parent_path()), {}), 1);
    // The folder outlives the host and lies outside the test's scratch folder, so it is removed
    // here.
    std::filesystem::remove_all(installer.parent_path());
}

// When the launcher cannot start, the host stays alive and does reply. The status returns to ready
// but keeps the error text, so the page can show the failure and offer the install again.
TEST_F(UpdateHostTest, ALauncherThatCannotStartKeepsTheUpdateReady) {
    HostProcess host(home_.path(), scratch_.path() / "missing-launcher");
    const auto id = prepare(host);
    const auto refused = host.call(3, "install_zelto_update", {{"updateId", id}});
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["error"], kInstallerOpenFailedText);
    const auto status = host.call(4, "get_zelto_update_status")["value"];
    EXPECT_EQ(status["status"], "ready");
    EXPECT_EQ(status["error"], kInstallerOpenFailedText);
    // The gate is open again: a check runs.
    EXPECT_EQ(host.call(5, "check_zelto_update", {{"channel", "stable"}})["value"]["status"], "available");
}

}  // namespace
}  // namespace orvix
