// The headless host's line protocol as tests and browser bridges drive it.
#include <gtest/gtest.h>

#include <string>

#include "command_table.hpp"
#include "framework/core/json.hpp"
#include "framework/core/message_json.hpp"
#include "testing/test_support.hpp"

namespace orvix {
namespace {

using framework::Json;

constexpr std::size_t kLargePayloadBytes = 1024 * 1024;

std::string line(const Json& request) { return request.dump() + "\n"; }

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
