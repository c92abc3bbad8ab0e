/*
 * Tests the path from a table row to its reply: argument errors, the operation gate, missing state
 * and many calls at once. Most tests build their own row and hand it to run_table_command, so they
 * do not depend on the real handlers; the last one sends real command names through an Application
 * and command_gate. The fixture's counters show whether a body ran and how many operations the
 * gate counted at that moment.
 */
#include "command_table.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "lib/command_gate.hpp"
#include "lib/local_database.hpp"
#include "lib/operation_gate.hpp"
#include "testing/command_runner.hpp"
#include "testing/test_support.hpp"
#include "zelto_updater/update_state.hpp"

namespace orvix {
namespace {

using framework::Json;
using testing::run_table_command;

class DispatcherTest : public ::testing::Test {
protected:
    // The gate is reached through free functions rather than an object of the fixture, so an
    // operation left counted by one test would carry over into the next.
    void TearDown() override { EXPECT_EQ(operation_gate_view().active, 0u); }

    // Atomic so that the test may read them whichever thread runs the body.
    std::atomic<int> body_runs{0};
    std::atomic<std::uint64_t> active_seen{0};

    // The bound lambda captures the fixture, so the row must not outlive the test. The key "fail"
    // selects the refusal, and other keys return the expected revision plus one. Both counters are
    // set before that choice, so a refused run is recorded as well.
    CommandRow save_row(GateEntry gate = GateEntry::start) {
        return CommandRow{
            "save_thing", Admission::both, RunMode::task, gate,
            bind_command(
                [this](TaskContext&, std::string key, std::uint64_t expected) -> CommandResult {
                    ++body_runs;
                    active_seen = operation_gate_view().active;
                    if (key == "fail") return std::unexpected(std::string("No se pudo guardar."));
                    return Json{{"key", key}, {"revision", expected + 1}};
                },
                Arg<std::string>{"key"}, Arg<std::uint64_t>{"expectedRevision"})};
    }
};

TEST_F(DispatcherTest, ArgumentErrorsAnswerBeforeAnyWork) {
    const auto row = save_row();
    // A value that is not a number, such as "1" in quotes, gets this text alone, while a number of
    // the wrong kind is appended to it. 18446744073709551616 is one above the unsigned range and
    // is reported in floating-point form.
    const std::string revision_error =
        "invalid args `expectedRevision` for command `save_thing`: expected an integer from 0 to 18446744073709551615";
    const struct {
        const char* args;
        std::string error;
    } cases[] = {
        {R"({"expectedRevision":1})", "invalid args `key` for command `save_thing`: missing required key"},
        {R"({"key":1,"expectedRevision":1})", "invalid args `key` for command `save_thing`: expected a string"},
        {R"({"key":"a"})", "invalid args `expectedRevision` for command `save_thing`: missing required key"},
        {R"({"key":"a","expectedRevision":"1"})", revision_error},
        {R"({"key":"a","expectedRevision":-1})", revision_error + ", found -1"},
        {R"({"key":"a","expectedRevision":0.5})", revision_error + ", found 0.5"},
        {R"({"key":"a","expectedRevision":18446744073709551616})", revision_error + ", found 1.8446744073709552e+19"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto reply = run_table_command(row, Json::parse(c.args));
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.error, c.error);
    }
    EXPECT_EQ(body_runs.load(), 0);
}

TEST_F(DispatcherTest, BodyRunsInsideTheGateAndAnswersOnce) {
    auto reply = run_table_command(save_row(), Json::parse(R"({"key":"a","expectedRevision":4})"));
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value.dump(), R"({"key":"a","revision":5})");
    // Exactly one: the call's own operation, counted while its body runs.
    EXPECT_EQ(active_seen.load(), 1u);

    reply = run_table_command(save_row(), Json::parse(R"({"key":"fail","expectedRevision":0})"));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, "No se pudo guardar.");

    // Device commands count themselves in their device step, not here.
    reply = run_table_command(save_row(GateEntry::device_step), Json::parse(R"({"key":"a","expectedRevision":0})"));
    EXPECT_TRUE(reply.ok);
    // The failing run before this one left the value at 1, so a zero can only come from the
    // device_step body, which ran without the dispatcher's guard.
    EXPECT_EQ(active_seen.load(), 0u);
}

TEST_F(DispatcherTest, RefusedWhileTheInstallerHoldsTheGate) {
    // The hold stays in scope during the call. The arguments are valid, so the refusal can only
    // come from the gate.
    auto hold = take_install_hold();
    ASSERT_TRUE(hold);
    const auto reply = run_table_command(save_row(), Json::parse(R"({"key":"a","expectedRevision":0})"));
    EXPECT_EQ(reply.error, kUpdateInstallingText);
    EXPECT_EQ(body_runs.load(), 0);
}

TEST_F(DispatcherTest, UnregisteredStateIsTheFrameworkText) {
    // The handler would succeed with null, so an error reply shows that the failed state lookup
    // answered in its place.
    const CommandRow row{"load_thing", Admission::both, RunMode::task, GateEntry::start,
                         bind_command([](TaskContext&, std::shared_ptr<LocalDatabase>) -> CommandResult { return nullptr; },
                              State<LocalDatabase>{"database"})};
    EXPECT_EQ(run_table_command(row, Json::object()).error,
              "state not managed for field `database` on command `load_thing`");
}

TEST_F(DispatcherTest, ManyCallsThroughTheGateEachAnsweredOnce) {
    constexpr int kCalls = 300;
    // Tasks answer in any order, so each call keeps its own reply slot.
    std::vector<framework::Reply> replies(kCalls);
    // Counts each answer, so a call answered twice would push the total past 300 even though its
    // slot holds just one reply.
    std::atomic<int> answers{0};
    {
        framework::Application app(testing::test_config(), nullptr);
        app.states().manage("state", *new_update_state("/tmp", "com.quolvane.orvix"));
        app.set_command_handler(command_gate);
        const char* commands[] = {"get_zelto_update_status", "load_scoped_state", "print_receipt", "nope"};
        for (int i = 0; i < kCalls; ++i) {
            const char* command = commands[i % 4];
            // The index is captured by value because the loop moves on before a task answers. The
            // vector already has its full size, so answers write to separate elements and nothing
            // is reallocated.
            framework::Responder responder(command, [&, i](framework::Reply reply) {
                replies[i] = std::move(reply);
                ++answers;
            });
            app.invoke(testing::make_call(command, Json::object(), std::move(responder)));
        }
        app.wait_until_answered();
        EXPECT_EQ(app.pending_calls(), 0u);
    }
    ASSERT_EQ(answers.load(), kCalls);
    // Four commands take turns, so the multiples of four are the 75 calls to
    // get_zelto_update_status; slots 1 to 3 hold the first reply of each other command.
    for (int i = 0; i < kCalls; i += 4) {
        EXPECT_TRUE(replies[i].ok);
    }
    // The database is not registered either, but the key is bound first in the row and is the one
    // reported.
    EXPECT_EQ(replies[1].error, "invalid args `key` for command `load_scoped_state`: missing required key");
    EXPECT_EQ(replies[2].error, "Esta operación no está disponible en esta aplicación.");
    EXPECT_EQ(replies[3].error, "Esta operación no está disponible en esta aplicación.");
}

}  // namespace
}  // namespace orvix
