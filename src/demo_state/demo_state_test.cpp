/*
 * Exercises the two demo-state commands end to end and checks both their answers and the row they
 * leave in the database. The fixture sets up the register's application over a temporary data
 * folder, sends calls through the command gate and waits for the replies; a few helpers go to the
 * SQLite connection directly, to read the row or prepare it. The last two tests run the host with
 * JSON lines as input instead. A save is accepted only when its document carries the expected
 * revision plus one, so most tests build a chain in which each step depends on the row left by the
 * one before.
 */
#include "demo_state/demo_state.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "command_table.hpp"
#include "lib/app_config.hpp"
#include "lib/command_gate.hpp"
#include "lib/operation_gate.hpp"
#include "startup.hpp"
#include "testing/test_support.hpp"

namespace orvix {
namespace {

using framework::Json;

using testing::kRegisterIdentifier;
// An identifier under which the host answers both demo commands with a refusal.
constexpr const char* kTerminal = "com.quolvane.orvix";
// Adding one to this wraps round to 0, so a document with revision 0 must not pass as its
// successor.
constexpr std::uint64_t kMaxUnsigned = std::numeric_limits<std::uint64_t>::max();

// Builds a document that a save accepts: snapshot(1) gives
// {"version":1,"mode":"demo","revision":1,"sales":[]}. The text of `extra` is pasted in as it is,
// so it must be one or more complete JSON members without a leading comma.
std::string snapshot(std::uint64_t revision, const std::string& extra = R"("sales":[])") {
    return R"({"version":1,"mode":"demo","revision":)" + std::to_string(revision) + "," + extra + "}";
}

// The real start-up, command gate and dispatcher of the register over a fresh data folder.
class DemoStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto config = app_config();
        config.identifier = kRegisterIdentifier;
        app_ = std::make_unique<framework::Application>(config, nullptr);
        ASSERT_TRUE(setup_application(*app_));
        app_->set_command_handler(command_gate);
    }
    void TearDown() override {
        // The gate's count outlives the application, so it is read after the application is gone:
        // an operation still active here was never released.
        app_.reset();
        EXPECT_EQ(operation_gate_view().active, 0u);
    }

    // Sends the whole batch before waiting, so the calls may overlap. Callers look at the replies
    // as a set and do not rely on their order.
    std::vector<framework::Reply> call_all(const std::vector<std::pair<std::string, Json>>& calls) {
        testing::ReplyLog log;
        for (const auto& [command, args] : calls) app_->invoke(testing::make_call(command, args, log.responder(command)));
        app_->wait_until_answered();
        return log.replies();
    }
    // EXPECT_EQ does not leave the function, so the empty Reply keeps front() from being called on
    // an empty vector when no answer came.
    framework::Reply call(const std::string& command, Json args) {
        const auto replies = call_all({{command, std::move(args)}});
        EXPECT_EQ(replies.size(), 1u);
        return replies.empty() ? framework::Reply{} : replies.front();
    }
    // `expected` is the revision to be replaced, not the new one: a payload with revision 3 goes
    // with an expected 2.
    framework::Reply save(const std::string& payload, std::uint64_t expected) {
        return call("save_demo_state", {{"payload", payload}, {"expectedRevision", expected}});
    }
    framework::Reply load() { return call("load_demo_state", Json::object()); }

    // The stored revision read past the commands; empty when there is no row.
    std::string stored_revision() {
        // Uses the application's own connection under its lock, which `locked` holds until the
        // function returns.
        auto database = app_->states().get<LocalDatabase>("database", "test");
        auto locked = (*database)->lock();
        std::string rows;
        sqlite3_exec(
            locked.connection, "SELECT id||'@'||revision FROM demo_state",
            [](void* out, int, char** values, char**) {
                // Runs once per row and joins rows with commas. One row with revision 5 reads
                // "1@5", so comparing with that text also proves there is no second row. Returning
                // 0 lets the query go on; another value would abort it.
                auto& text = *static_cast<std::string*>(out);
                text += (text.empty() ? "" : ",") + std::string(values[0]);
                return 0;
            },
            &rows, nullptr);
        return rows;
    }
    // Returns void because ASSERT_EQ needs it. A failure leaves only this helper: the test is
    // marked as failed but goes on with its next line.
    void execute(const std::string& sql) {
        auto database = app_->states().get<LocalDatabase>("database", "test");
        auto locked = (*database)->lock();
        ASSERT_EQ(sqlite3_exec(locked.connection, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(locked.connection);
    }

    // Declared before app_, so the data folder exists when SetUp runs and is removed only after
    // the application is destroyed.
    testing::ScopedDataHome home_;
    std::unique_ptr<framework::Application> app_;
};

TEST_F(DemoStateTest, RevisionChainStartsEmptyAndRefusesStaleSaves) {
    const auto empty = load();
    ASSERT_TRUE(empty.ok) << empty.error;
    EXPECT_TRUE(empty.value.is_null());

    const std::string changed(kDemoChangedText);
    // The steps share one database and must stay in this order. An empty store counts as revision
    // 0, which is why expecting 1 is refused first and expecting 0 is then taken. The last
    // accepted payload has odd spacing, reordered members and a nested "mode":"live", which does
    // not count against the top-level one.
    const struct {
        std::uint64_t expected;
        std::string payload;
        std::string error;  // empty when the save is taken
    } steps[] = {
        {1, snapshot(2), changed},
        {0, snapshot(1), ""},
        {0, snapshot(1), changed},
        {1, snapshot(2), ""},
        {2, snapshot(3), ""},
        {3, snapshot(4), ""},
        {4, R"( { "sales" : [], "revision" : 5, "mode" : "demo", "version" : 1, "extra" : {"mode":"live"} } )", ""},
        {4, snapshot(5), changed},
        {6, snapshot(7), changed},
    };
    // Ends up as the payload with the odd spacing, so the comparison after the loop would notice a
    // text that had been parsed and written out again.
    std::string last;
    for (const auto& step : steps) {
        SCOPED_TRACE("expecting " + std::to_string(step.expected));
        const auto reply = save(step.payload, step.expected);
        if (step.error.empty()) {
            ASSERT_TRUE(reply.ok) << reply.error;
            EXPECT_TRUE(reply.value.is_null());
            last = step.payload;
        } else {
            EXPECT_FALSE(reply.ok);
            EXPECT_EQ(reply.error, step.error);
        }
    }
    // Five of the nine steps are taken, from 0 to 1 up to 4 to 5; the refused ones must not have
    // moved the revision.
    EXPECT_EQ(stored_revision(), "1@5");
    // The stored text is the page's own, byte for byte.
    const auto loaded = load();
    ASSERT_TRUE(loaded.ok) << loaded.error;
    // Json(last) is a JSON string holding the text, not the parsed document, so spacing and member
    // order count.
    EXPECT_EQ(loaded.value, Json(last));
}

TEST_F(DemoStateTest, InvalidDocumentsAreRefusedAndNothingIsWritten) {
    const std::string invalid(kDemoInvalidText), versioned(kDemoNotVersionedText), range(kDemoRevisionRangeText);
    // The cases run against an empty store, so with an expected 0 only the document check stands
    // between the payload and the row. The version and revision must be JSON integers: 2.0 and 2e0
    // equal 2 but are refused.
    const struct {
        std::string payload;
        std::uint64_t expected;
        std::string error;
    } cases[] = {
        {"not json", 0, invalid},
        {"", 0, invalid},
        {snapshot(1) + " {}", 0, invalid},
        {R"({"version":1,"mode":"demo","revision":1)", 0, invalid},
        {R"([{"version":1,"mode":"demo","revision":1}])", 0, versioned},
        {"1", 0, versioned},
        {R"({"version":2,"mode":"demo","revision":1})", 0, versioned},
        {R"({"version":1.0,"mode":"demo","revision":1})", 0, versioned},
        {R"({"version":"1","mode":"demo","revision":1})", 0, versioned},
        {R"({"mode":"demo","revision":1})", 0, versioned},
        {R"({"version":1,"mode":"live","revision":1})", 0, versioned},
        {R"({"version":1,"mode":"Demo","revision":1})", 0, versioned},
        {R"({"version":1,"mode":["demo"],"revision":1})", 0, versioned},
        {R"({"version":1,"revision":1})", 0, versioned},
        {R"({"version":1,"mode":"demo","revision":2})", 0, versioned},
        {R"({"version":1,"mode":"demo","revision":2.0})", 1, versioned},
        {R"({"version":1,"mode":"demo","revision":2e0})", 1, versioned},
        {R"({"version":1,"mode":"demo","revision":"1"})", 0, versioned},
        {R"({"version":1,"mode":"demo","revision":-1})", 0, versioned},
        {R"({"version":1,"mode":"demo"})", 0, versioned},
        // Only the top-level members count, and a repeated one by its last value.
        {R"({"version":1,"mode":"live","revision":1,"settings":{"mode":"demo"}})", 0, versioned},
        {R"({"version":1,"mode":"demo","revision":1,"mode":"live"})", 0, versioned},
        {R"({"version":1,"mode":"live","revision":1,"mode":"demo","revision":2})", 0, versioned},
        // At the top of the unsigned range no revision matches.
        {R"({"version":1,"mode":"demo","revision":18446744073709551616})", kMaxUnsigned, versioned},
        {R"({"version":1,"mode":"demo","revision":0})", kMaxUnsigned, versioned},
        // Beyond the stored range with a matching document.
        {snapshot(9223372036854775808ULL), 9223372036854775807ULL, range},
        {snapshot(kMaxUnsigned), kMaxUnsigned - 1, range},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        const auto reply = save(c.payload, c.expected);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.error, c.error);
    }
    // One look after the loop is enough: a case wrongly taken would have left a row behind.
    EXPECT_EQ(stored_revision(), "");
}

TEST_F(DemoStateTest, RevisionRangeEndsAtTheLargestStoredInteger) {
    // Plants the revision one below the largest, which a chain of saves could not reach in a test.
    // The planted '{}' is no valid session, and the accepted save below shows that the text being
    // replaced is not checked.
    execute("INSERT INTO demo_state VALUES(1,9223372036854775806,'{}')");
    // The range is checked before the stored revision, so even a stale
    // expectation at the top is out of range.
    EXPECT_EQ(save(snapshot(9223372036854775808ULL), 9223372036854775807ULL).error, kDemoRevisionRangeText);
    // In range, and the document matches its expectation (...805 plus one is ...806), so it is the
    // stored ...806 that makes this save stale.
    EXPECT_EQ(save(snapshot(9223372036854775806ULL), 9223372036854775805ULL).error, kDemoChangedText);
    ASSERT_TRUE(save(snapshot(9223372036854775807ULL), 9223372036854775806ULL).ok);
    EXPECT_EQ(stored_revision(), "1@9223372036854775807");
    // The expectation now equals the stored revision and the save is still refused: the chain ends
    // at the largest signed integer.
    EXPECT_EQ(save(snapshot(9223372036854775808ULL), 9223372036854775807ULL).error, kDemoRevisionRangeText);
    EXPECT_EQ(load().value, Json(snapshot(9223372036854775807ULL)));
}

TEST_F(DemoStateTest, PayloadLimitAtTheBoundary) {
    const std::string head = R"({"version":1,"mode":"demo","revision":1,"fill":")", tail = R"("})";
    // The filling takes what head and tail leave of the limit, so the whole payload, not the
    // filling alone, is exactly 5,000,000 bytes; `too_large` is one byte longer.
    const std::string largest = head + std::string(kMaxDemoPayloadBytes - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(largest.size(), kMaxDemoPayloadBytes);
    const std::string too_large = head + std::string(kMaxDemoPayloadBytes + 1 - head.size() - tail.size(), 'x') + tail;
    EXPECT_EQ(save(too_large, 0).error, kDemoTooLargeText);
    // The size comes before everything else, even for text that is not JSON.
    EXPECT_EQ(save(std::string(kMaxDemoPayloadBytes + 1, '{'), 0).error, kDemoTooLargeText);
    // Also a precondition of the next save, which expects revision 0.
    EXPECT_EQ(stored_revision(), "");
    ASSERT_TRUE(save(largest, 0).ok);
    const auto loaded = load();
    ASSERT_TRUE(loaded.ok) << loaded.error;
    // Compared inside EXPECT_TRUE so that a failure does not print two texts of five million
    // bytes.
    EXPECT_TRUE(loaded.value.get_ref<const std::string&>() == largest);
    EXPECT_EQ(stored_revision(), "1@1");
}

TEST_F(DemoStateTest, ConcurrentSavesOfOneRevisionHaveOneWinner) {
    constexpr int kRounds = 20;
    constexpr int kRivals = 8;
    // In each round eight calls name the same expected revision. Their payloads differ only in the
    // rival number, so nothing but the stored revision can decide between them.
    for (std::uint64_t expected = 0; expected < kRounds; ++expected) {
        std::vector<std::pair<std::string, Json>> calls;
        for (int rival = 0; rival < kRivals; ++rival) {
            calls.push_back({"save_demo_state",
                             {{"payload", snapshot(expected + 1, R"("rival":)" + std::to_string(rival))},
                              {"expectedRevision", expected}}});
        }
        const auto replies = call_all(calls);
        ASSERT_EQ(replies.size(), static_cast<std::size_t>(kRivals));
        int winners = 0;
        for (const auto& reply : replies) {
            if (reply.ok) {
                ++winners;
            } else {
                EXPECT_EQ(reply.error, kDemoChangedText);
            }
        }
        // Stops at the first bad round: without a winner the stored revision would lag behind what
        // the next round expects, and the later failures would say nothing new.
        ASSERT_EQ(winners, 1) << "round " << expected;
    }
    EXPECT_EQ(stored_revision(), "1@" + std::to_string(kRounds));
}

TEST_F(DemoStateTest, RefusedWhileTheUpdaterHoldsTheGate) {
    ASSERT_TRUE(save(snapshot(1), 0).ok);
    {
        // The hold lasts until the end of this block; the save after it shows that commands are
        // taken again once it is gone.
        auto hold = take_install_hold();
        ASSERT_TRUE(hold);
        EXPECT_EQ(save(snapshot(2), 1).error, kUpdateInstallingText);
        EXPECT_EQ(load().error, kUpdateInstallingText);
    }
    // The refused save wrote nothing, so the same save, still expecting 1, can succeed below.
    EXPECT_EQ(stored_revision(), "1@1");
    EXPECT_TRUE(save(snapshot(2), 1).ok);
}

TEST_F(DemoStateTest, DatabaseFailureAnswersItsTextAndRollsBack) {
    // Makes SQLite itself refuse the insert, after the document has passed its checks.
    // RAISE(ABORT) undoes the statement but leaves a surrounding transaction open, so ending that
    // is up to the command.
    execute("CREATE TRIGGER refuse BEFORE INSERT ON demo_state BEGIN SELECT RAISE(ABORT,'escritura rechazada'); END");
    EXPECT_EQ(save(snapshot(1), 0).error, "escritura rechazada");
    execute("DROP TRIGGER refuse");
    // The failed save left no transaction open and nothing written.
    EXPECT_TRUE(save(snapshot(1), 0).ok);
    EXPECT_EQ(stored_revision(), "1@1");
}

// Writes one command as one input line. dump() without indentation puts no line breaks in the
// text, so the final newline alone separates commands and two results can be joined with +.
std::string line(int id, const std::string& command, const Json& args) {
    return Json{{"id", id}, {"cmd", command}, {"args", args}}.dump() + "\n";
}

TEST(DemoStateHost, TheRegisterKeepsItsDemoAcrossARestart) {
    testing::ScopedDataHome home;
    // Commands of one run go side by side, so each save gets a run of its own.
    for (const auto& [id, revision] : {std::pair{1, 1}, std::pair{2, 2}}) {
        // The first run goes from 0 to 1 and the second from 1 to 2, so the second succeeds only
        // if it finds the row left by the first in the same folder.
        const auto saved = testing::run_host(
            {"--identifier", kRegisterIdentifier},
            line(id, "save_demo_state", {{"payload", snapshot(revision)}, {"expectedRevision", revision - 1}}),
            home.path());
        ASSERT_EQ(saved.exit_code, 0) << saved.error_output;
        ASSERT_EQ(saved.lines.size(), 1u);
        EXPECT_EQ(saved.lines[0]["ok"], true) << saved.lines[0].dump();
    }

    const auto loaded = testing::run_host({"--identifier", kRegisterIdentifier}, line(3, "load_demo_state", Json::object()),
                                          home.path());
    ASSERT_EQ(loaded.exit_code, 0) << loaded.error_output;
    ASSERT_EQ(loaded.lines.size(), 1u);
    // Compares the whole answer, so an extra member would fail too. The value is the saved text as
    // a JSON string.
    EXPECT_EQ(loaded.lines[0], (Json{{"id", 3}, {"ok", true}, {"value", snapshot(2)}}));
}

TEST(DemoStateHost, TheTerminalRefusesBothCommands) {
    testing::ScopedDataHome home;
    const auto run = testing::run_host(
        {"--identifier", kTerminal},
        line(1, "save_demo_state", {{"payload", snapshot(1)}, {"expectedRevision", 0}}) +
            line(2, "load_demo_state", Json::object()),
        home.path());
    // A refused command is an ordinary answer: the host still exits with 0.
    ASSERT_EQ(run.exit_code, 0) << run.error_output;
    ASSERT_EQ(run.lines.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(run.lines[i], (Json{{"id", i + 1}, {"ok", false}, {"error", std::string(kCommandNotAvailableText)}}));
    }
}

}  // namespace
}  // namespace orvix
