// The headless host's line protocol as tests and browser bridges drive it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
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

// What /proc shows of a running host once it has answered a first request.
struct RunningHost {
    std::string name;
    std::string environment;  // as it started, each variable ended by a NUL
};

// Starts the host with only `variables` in its environment and reads /proc once it answers.
RunningHost running_host(std::vector<std::string> variables) {
    constexpr auto kAnswerGuard = std::chrono::seconds(60);
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const std::string program = testing::host_program().string();

    int input[2];
    int output[2];
    if (pipe(input) != 0 || pipe(output) != 0) return {};
    const pid_t host = fork();
    if (host == 0) {
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(input[0], STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        close(input[1]);
        close(output[0]);
        execle(program.c_str(), program.c_str(), static_cast<char*>(nullptr), envp.data());
        _exit(127);
    }
    close(input[0]);
    close(output[1]);
    const std::string request = line({{"id", 1}, {"cmd", "get_zelto_update_status"}});
    RunningHost seen;
    if (write(input[1], request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        std::string reply;
        const auto deadline = std::chrono::steady_clock::now() + kAnswerGuard;
        char byte = 0;
        while (!reply.ends_with('\n') && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{output[0], POLLIN, 0};
            if (poll(&ready, 1, 100) == 1 && read(output[0], &byte, 1) == 1) reply += byte;
            if ((ready.revents & POLLHUP) != 0 && (ready.revents & POLLIN) == 0) break;
        }
        if (reply.ends_with('\n')) {
            const std::string proc = "/proc/" + std::to_string(host);
            seen = {testing::read_file(proc + "/comm"), testing::read_file(proc + "/environ")};
        }
    }
    close(input[1]);  // the input ends: so does the host
    close(output[0]);
    int status = 0;
    waitpid(host, &status, 0);
    return seen;
}

// The host sets its heap's policy itself as it starts: it runs once, under its own name, with the
// environment it was given (a program that starts itself again shows as "exe", and may never stop when
// the system drops the variables it passes on).
TEST(HostStart, RunsOnceUnderItsOwnNameWithTheEnvironmentItWasGiven) {
    testing::ScopedDataHome home;
    for (const std::string given : {"", "GLIBC_TUNABLES=glibc.malloc.check=0"}) {
        SCOPED_TRACE("given \"" + given + "\"");
        std::vector<std::string> variables;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string_view text = *variable;
            if (!text.starts_with("GLIBC_TUNABLES=") && !text.starts_with("XDG_DATA_HOME=")) variables.emplace_back(text);
        }
        variables.push_back("XDG_DATA_HOME=" + home.path().string());
        if (!given.empty()) variables.push_back(given);
        std::string expected;
        for (const auto& variable : variables) expected += variable + '\0';

        const auto host = running_host(variables);
        EXPECT_EQ(host.name, "quolvane-host\n");
        EXPECT_EQ(host.environment, expected);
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
