// The headless host's line protocol as tests and browser bridges drive it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "command_table.hpp"
#include "framework/core/json.hpp"
#include "framework/core/message_json.hpp"
#include "testing/test_support.hpp"

namespace orvix {
namespace {

using framework::Json;

constexpr std::size_t kLargePayloadBytes = 1024 * 1024;

std::string line(const Json& request) { return request.dump() + "\n"; }

constexpr std::string_view kThreadCacheOff = "glibc.malloc.tcache_count=0";

// Starts the host with GLIBC_TUNABLES set to `given` (none when empty) and answers the host's starting
// environment as /proc shows it once it names glibc's thread cache off; empty when it never does. (glibc
// ends each tunable's value where it reads it, so the variable shows cut at its first value: what follows
// is still there, after a NUL.)
std::string environment_of_running_host(const std::string& given, const std::filesystem::path& data_home) {
    constexpr auto kStartGuard = std::chrono::seconds(30);
    constexpr std::string_view kName = "GLIBC_TUNABLES=";
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string_view text = *variable;
        if (!text.starts_with(kName) && !text.starts_with("XDG_DATA_HOME=")) variables.emplace_back(text);
    }
    variables.push_back("XDG_DATA_HOME=" + data_home.string());
    if (!given.empty()) variables.push_back(std::string(kName) + given);
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const std::string program = testing::host_program().string();

    int input[2];
    if (pipe(input) != 0) return {};
    const pid_t host = fork();
    if (host == 0) {
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(input[0], STDIN_FILENO);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        close(input[1]);
        execle(program.c_str(), program.c_str(), static_cast<char*>(nullptr), envp.data());
        _exit(127);
    }
    close(input[0]);
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + kStartGuard;
    while (seen.empty() && std::chrono::steady_clock::now() < deadline) {
        const std::string environment = testing::read_file("/proc/" + std::to_string(host) + "/environ");
        if (environment.find(kThreadCacheOff) != std::string::npos) {
            seen = environment;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    close(input[1]);  // the input ends: so does the host
    int status = 0;
    waitpid(host, &status, 0);
    return seen;
}

std::size_t count_of(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(HostStart, RunsWithGlibcsThreadCacheOffKeepingWhatElseItWasGiven) {
    testing::ScopedDataHome home;
    for (const std::string given : {"", "glibc.malloc.check=0", "glibc.malloc.tcache_count=0"}) {
        const std::string environment = environment_of_running_host(given, home.path());
        EXPECT_EQ(count_of(environment, kThreadCacheOff), 1u) << "given \"" << given << "\"";
        if (!given.empty()) {
            EXPECT_NE(environment.find("GLIBC_TUNABLES=" + given), std::string::npos) << given;
        }
    }
}

TEST(HostLines, LargeRequestsRefusalsAndALastLineWithoutItsEnd) {
    testing::ScopedDataHome home;
    const std::string data = R"({"texto":")" + std::string(kLargePayloadBytes, 'x') + R"("})";
    const std::string payload = R"({"revision":1,"data":)" + data + "}";
    const std::string deep = std::string(10'000, '[') + std::string(10'000, ']');

    std::string input;
    input += line({{"id", 1}, {"cmd", "save_scoped_state"},
                   {"args", {{"key", "grande"}, {"payload", payload}, {"expectedRevision", 0}}}});
    input += R"({"id":3,"cmd":"load_scoped_state","args":{"key":)" + deep + "}}\n";
    input += "{\"id\":4,\n";
    input += "\n";
    input += R"({"id":5,"cmd":"get_zelto_update_status"})";  // the input ends without a line end

    const auto run = testing::run_host({}, input, home.path());
    ASSERT_EQ(run.exit_code, 0) << run.error_output;
    ASSERT_EQ(run.lines.size(), 4u);
    Json by_id = Json::object();
    std::vector<std::string> refusals;
    for (const auto& reply : run.lines) {
        if (reply["id"].is_null()) {
            refusals.push_back(reply["error"].get<std::string>());
        } else {
            by_id[reply["id"].dump()] = reply;
        }
    }
    EXPECT_TRUE(by_id["1"]["ok"].get<bool>()) << by_id["1"].dump();
    EXPECT_TRUE(by_id["5"]["ok"].get<bool>()) << by_id["5"].dump();
    EXPECT_EQ(refusals, (std::vector<std::string>{"the message nests arrays or objects deeper than 128 levels",
                                                  "the message is not JSON"}));

    // Commands run side by side, so the large value is read back by a later run.
    const auto loaded =
        testing::run_host({}, line({{"id", 2}, {"cmd", "load_scoped_state"}, {"args", {{"key", "grande"}}}}), home.path());
    ASSERT_EQ(loaded.lines.size(), 1u) << loaded.error_output;
    EXPECT_EQ(loaded.lines[0]["value"], payload);
}

// Requests over the reader's limits reach the page in Spanish, under their own ids: a line longer than
// the host reads and a message of too many values, each in the words of the command it names, and the
// lines after them are served.
TEST(HostLines, RequestsOverTheLimitsAreAnsweredInSpanishAndTheNextLinesServed) {
    testing::ScopedDataHome home;
    std::string input = R"({"id":1,"cmd":"save_scoped_states","args":{"writes":[{"key":"k","payload":")";
    input.append(kMaxRequestLineBytes + 1 - input.size() - std::string(R"(","expectedRevision":0}]}})").size(), 'x');
    input += R"(","expectedRevision":0}]}})";
    ASSERT_EQ(input.size(), kMaxRequestLineBytes + 1);
    input += "\n";
    input += line({{"id", 2}, {"cmd", "get_zelto_update_status"}});
    input += R"({"id":3,"cmd":"print_thermal_tcp","args":{"host":"127.0.0.1","port":9100,"data":[0)";
    for (std::size_t i = 1; i < framework::kMaxMessageValues; ++i) input += ",0";
    input += "]}}\n";
    input += line({{"id", 4}, {"cmd", "load_scoped_state"}, {"args", {{"key", "k"}}}});

    const auto run = testing::run_host({}, input, home.path());
    ASSERT_EQ(run.exit_code, 0) << run.error_output;
    ASSERT_EQ(run.lines.size(), 4u);
    Json by_id = Json::object();
    for (const auto& reply : run.lines) by_id[reply.at("id").dump()] = reply;
    EXPECT_EQ(by_id["1"], (Json{{"id", 1}, {"ok", false}, {"error", kScopedStateLimitText}}));
    EXPECT_TRUE(by_id["2"]["ok"].get<bool>()) << by_id["2"].dump();
    EXPECT_EQ(by_id["3"], (Json{{"id", 3}, {"ok", false}, {"error", kRequestLimitText}}));
    EXPECT_EQ(by_id["4"], (Json{{"id", 4}, {"ok", true}, {"value", nullptr}}));
}

}  // namespace
}  // namespace orvix
