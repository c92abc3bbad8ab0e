#include "scoped_state/scoped_state.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "command_table.hpp"
#include "lib/app_config.hpp"
#include "lib/command_gate.hpp"
#include "lib/operation_gate.hpp"
#include "lib/sql_statement.hpp"
#include "startup.hpp"
#include "testing/test_support.hpp"

namespace orvix {
namespace {

using framework::Json;

constexpr std::uint64_t kMaxUnsigned = std::numeric_limits<std::uint64_t>::max();

std::string envelope(std::uint64_t revision, const std::string& data = R"({"n":1})") {
    return R"({"revision":)" + std::to_string(revision) + R"(,"data":)" + data + "}";
}

// The real start-up, command gate and dispatcher over a fresh data folder.
class ScopedStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = std::make_unique<framework::Application>(app_config(), nullptr);
        ASSERT_TRUE(setup_application(*app_));
        app_->set_command_handler(command_gate);
    }
    void TearDown() override {
        app_.reset();
        EXPECT_EQ(operation_gate_view().active, 0u);
    }

    std::vector<framework::Reply> call_all(const std::vector<std::pair<std::string, Json>>& calls) {
        testing::ReplyLog log;
        for (const auto& [command, args] : calls) app_->invoke(testing::make_call(command, args, log.responder(command)));
        app_->wait_until_answered();
        return log.replies();
    }
    // The arguments are moved, not copied, all the way to the command: some are batches at their limit.
    framework::Reply call(const std::string& command, Json args) {
        testing::ReplyLog log;
        app_->invoke(testing::make_call(command, std::move(args), log.responder(command)));
        app_->wait_until_answered();
        const auto replies = log.replies();
        EXPECT_EQ(replies.size(), 1u);
        return replies.empty() ? framework::Reply{} : replies.front();
    }
    framework::Reply save(const std::string& key, const std::string& payload, std::uint64_t expected) {
        return call("save_scoped_state", {{"key", key}, {"payload", payload}, {"expectedRevision", expected}});
    }
    framework::Reply load(const std::string& key) { return call("load_scoped_state", {{"key", key}}); }

    // What the database holds, read past the commands.
    std::string stored_rows() {
        auto database = app_->states().get<LocalDatabase>("database", "test");
        auto locked = (*database)->lock();
        std::string rows;
        sqlite3_exec(
            locked.connection, "SELECT scope_key||'@'||revision FROM scoped_state ORDER BY scope_key",
            [](void* out, int, char** values, char**) {
                auto& text = *static_cast<std::string*>(out);
                text += (text.empty() ? "" : ",") + std::string(values[0]);
                return 0;
            },
            &rows, nullptr);
        return rows;
    }
    // A way the database is kept from a command for a while, and how it is given back.
    struct DatabaseHold {
        const char* name;
        std::function<void()> hold;
        std::function<void()> release;
    };

    // Another program's connection to the same database file, which the caller closes; null when it
    // cannot be opened.
    sqlite3* another_program() {
        std::string file;
        {
            auto database = app_->states().get<LocalDatabase>("database", "test");
            file = sqlite3_db_filename((*database)->lock().connection, "main");
        }
        sqlite3* other = nullptr;
        if (sqlite3_open_v2(file.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) return other;
        sqlite3_close(other);
        return nullptr;
    }
    void execute(const char* sql) {
        auto database = app_->states().get<LocalDatabase>("database", "test");
        auto locked = (*database)->lock();
        ASSERT_EQ(sqlite3_exec(locked.connection, sql, nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(locked.connection);
    }

    testing::ScopedDataHome home_;
    std::unique_ptr<framework::Application> app_;
};

TEST_F(ScopedStateTest, RevisionChainCreatesAtZeroAndRefusesStaleSaves) {
    const std::string changed(kScopedStateChangedText);
    const struct {
        const char* key;
        std::uint64_t expected;
        std::string payload;
        std::string error;  // empty when the save is taken
    } steps[] = {
        {"a", 0, envelope(1), ""},
        {"a", 0, envelope(1), changed},
        {"a", 1, envelope(2), ""},
        {"a", 1, envelope(2), changed},
        {"a", 3, envelope(4), changed},
        {"a", 2, R"( { "data" : {"z":1,"a":[]}, "extra":true, "revision" : 3 } )", ""},
        {"b", 1, envelope(2), changed},
        {"b", 0, envelope(1, "{}"), ""},
    };
    std::string last_a;
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.key) + " expecting " + std::to_string(step.expected));
        const auto reply = save(step.key, step.payload, step.expected);
        if (step.error.empty()) {
            ASSERT_TRUE(reply.ok) << reply.error;
            if (std::string(step.key) == "a") last_a = step.payload;
        } else {
            EXPECT_FALSE(reply.ok);
            EXPECT_EQ(reply.error, step.error);
        }
    }
    EXPECT_EQ(stored_rows(), "a@3,b@1");
    // The stored text is the page's own, byte for byte.
    const auto loaded = load("a");
    ASSERT_TRUE(loaded.ok) << loaded.error;
    EXPECT_EQ(loaded.value, Json(last_a));
    const auto missing = load("zzz");
    ASSERT_TRUE(missing.ok) << missing.error;
    EXPECT_TRUE(missing.value.is_null());
}

TEST_F(ScopedStateTest, InvalidEnvelopesAreRefusedAndNothingIsWritten) {
    const std::string invalid(kScopedStateInvalidText), revision(kScopedRevisionInvalidText),
        range(kScopedRevisionRangeText);
    const std::string deep = std::string(2000, '[') + std::string(2000, ']');
    const struct {
        std::string payload;
        std::uint64_t expected;
        std::string error;
    } cases[] = {
        {"not json", 0, invalid},
        {"", 0, invalid},
        {envelope(1) + " {}", 0, invalid},
        // The page's JSON.parse refuses a byte order mark and anything after the document, a NUL included.
        {"\xEF\xBB\xBF" + envelope(1), 0, invalid},
        {envelope(1) + std::string(1, '\0'), 0, invalid},
        {envelope(1) + std::string(1, '\0') + "basura", 0, invalid},
        {envelope(1) + std::string(1, '\0') + envelope(1), 0, invalid},
        {R"({"revision":2.0,"data":{}})", 1, revision},
        {R"({"revision":2e0,"data":{}})", 1, revision},
        {R"({"revision":"2","data":{}})", 1, revision},
        {R"({"revision":-1,"data":{}})", 0, revision},
        {R"({"revision":2,"data":[]})", 1, revision},
        {R"({"revision":2,"data":null})", 1, revision},
        {R"({"revision":2})", 1, revision},
        {R"([{"revision":2,"data":{}}])", 1, revision},
        // Only the top-level members count, and a repeated one by its last value.
        {R"({"data":{"revision":2},"revision":1})", 1, revision},
        {R"({"revision":2,"data":{},"revision":3})", 1, revision},
        {R"({"revision":2,"data":{},"data":7})", 1, revision},
        // Documents nested deeper than the whole-document reading are streamed, by the same rules.
        {R"({"revision":3,"data":{"a":)" + deep + "}}", 1, revision},
        {R"({"revision":2,"data":{"a":)" + deep + "}", 1, invalid},
        {R"({"revision":2,"data":{"a":)" + deep + R"(},"revision":3})", 1, revision},
        // At the top of the unsigned range the envelope check comes first.
        {R"({"revision":18446744073709551616,"data":{}})", kMaxUnsigned, revision},
        {R"({"data":{}})", kMaxUnsigned, revision},
        {R"({"revision":0,"data":{}})", kMaxUnsigned, revision},
        // Beyond the stored range with a matching envelope.
        {envelope(9223372036854775809ULL), 9223372036854775808ULL, range},
        {envelope(kMaxUnsigned), kMaxUnsigned - 1, range},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        const auto reply = save("k", c.payload, c.expected);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.error, c.error);
    }
    EXPECT_EQ(stored_rows(), "");
    EXPECT_TRUE(save("hondo", R"({"revision":1,"data":{"a":)" + deep + "}}", 0).ok);
    // An escaped NUL is text inside the document, and whitespace around it is JSON.
    EXPECT_TRUE(save("escapado", " \n" + envelope(1, R"({"t":"\u0000"})") + "\t ", 0).ok);
    EXPECT_EQ(stored_rows(), "escapado@1,hondo@1");
}

TEST_F(ScopedStateTest, LastStoredRevisionCannotGrow) {
    execute("INSERT INTO scoped_state VALUES('top',9223372036854775807,'{}')");
    // A stale expectation is reported first; the matching one hits the range.
    EXPECT_EQ(save("top", envelope(9223372036854775807ULL), 9223372036854775806ULL).error,
              kScopedStateChangedText);
    EXPECT_EQ(save("top", envelope(9223372036854775808ULL), 9223372036854775807ULL).error,
              kScopedRevisionRangeText);
    EXPECT_EQ(load("top").value, Json("{}"));
}

TEST_F(ScopedStateTest, KeyAndPayloadLimitsAtTheBoundary) {
    std::string two_byte_key;
    for (std::size_t i = 0; i < kMaxScopeKeyBytes / 2; ++i) two_byte_key += "é";
    ASSERT_EQ(two_byte_key.size(), kMaxScopeKeyBytes);
    const std::string long_key = two_byte_key + "a";

    EXPECT_TRUE(save(two_byte_key, envelope(1), 0).ok);
    EXPECT_EQ(load(two_byte_key).value, Json(envelope(1)));
    for (const auto& key : {long_key, std::string()}) {
        EXPECT_EQ(save(key, envelope(1), 0).error, kScopedStateLimitText);
        EXPECT_EQ(load(key).error, kScopeKeyInvalidText);
    }

    const std::string head = R"({"revision":1,"data":{"fill":")", tail = R"("}})";
    const std::string largest = head + std::string(kMaxScopedPayloadBytes - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(largest.size(), kMaxScopedPayloadBytes);
    const std::string too_large = head + std::string(kMaxScopedPayloadBytes + 1 - head.size() - tail.size(), 'x') + tail;
    EXPECT_EQ(save("big", too_large, 0).error, kScopedStateLimitText);
    ASSERT_TRUE(save("big", largest, 0).ok);
    const auto loaded = load("big");
    ASSERT_TRUE(loaded.ok) << loaded.error;
    EXPECT_TRUE(loaded.value.get_ref<const std::string&>() == largest);
    EXPECT_EQ(stored_rows(), "big@1," + two_byte_key + "@1");
}

TEST_F(ScopedStateTest, ConcurrentSavesOfOneRevisionHaveOneWinner) {
    constexpr int kRounds = 20;
    constexpr int kRivals = 8;
    for (std::uint64_t expected = 0; expected < kRounds; ++expected) {
        std::vector<std::pair<std::string, Json>> calls;
        for (int rival = 0; rival < kRivals; ++rival) {
            calls.push_back({"save_scoped_state",
                             {{"key", "shared"},
                              {"payload", envelope(expected + 1, R"({"rival":)" + std::to_string(rival) + "}")},
                              {"expectedRevision", expected}}});
        }
        const auto replies = call_all(calls);
        ASSERT_EQ(replies.size(), static_cast<std::size_t>(kRivals));
        int winners = 0;
        for (const auto& reply : replies) {
            if (reply.ok) {
                ++winners;
            } else {
                EXPECT_EQ(reply.error, kScopedStateChangedText);
            }
        }
        ASSERT_EQ(winners, 1) << "round " << expected;
    }
    EXPECT_EQ(stored_rows(), "shared@" + std::to_string(kRounds));
}

// Another program on the same data folder has its own connection: while it writes a key, a save of
// the same key waits for it and then sees its revision, instead of failing on a busy database.
TEST_F(ScopedStateTest, SaveWaitsForAnotherProgramsWriteAndSeesItsRevision) {
    constexpr auto kOtherWriteMs = std::chrono::milliseconds(300);
    sqlite3* other = another_program();
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(sqlite3_exec(other,
                           "BEGIN IMMEDIATE; INSERT INTO scoped_state(scope_key,revision,payload) "
                           "VALUES('claim',1,'{\"revision\":1,\"data\":{}}')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    std::thread commit([other, kOtherWriteMs] {
        std::this_thread::sleep_for(kOtherWriteMs);
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    });
    const auto reply = save("claim", envelope(1), 0);
    commit.join();
    sqlite3_close(other);
    EXPECT_EQ(reply.error, kScopedStateChangedText);
    EXPECT_EQ(stored_rows(), "claim@1");
}

TEST_F(ScopedStateTest, RefusedWhileTheUpdaterHoldsTheGate) {
    ASSERT_TRUE(save("held", envelope(1), 0).ok);
    {
        auto hold = take_install_hold();
        ASSERT_TRUE(hold);
        EXPECT_EQ(save("held", envelope(2), 1).error, kUpdateInstallingText);
        EXPECT_EQ(save("other", envelope(1), 0).error, kUpdateInstallingText);
        EXPECT_EQ(load("held").error, kUpdateInstallingText);
    }
    EXPECT_EQ(stored_rows(), "held@1");
    EXPECT_TRUE(save("held", envelope(2), 1).ok);
}

TEST_F(ScopedStateTest, DatabaseFailureAnswersItsTextAndRollsBack) {
    execute("CREATE TRIGGER refuse BEFORE INSERT ON scoped_state BEGIN SELECT RAISE(ABORT,'escritura rechazada'); END");
    EXPECT_EQ(save("t", envelope(1), 0).error, "escritura rechazada");
    execute("DROP TRIGGER refuse");
    // The failed save left no transaction open and nothing written.
    EXPECT_TRUE(save("t", envelope(1), 0).ok);
    EXPECT_EQ(stored_rows(), "t@1");
}

// One write of a batch as the page sends it; no payload deletes.
Json write(const std::string& key, std::optional<std::string> payload, std::uint64_t expected) {
    return Json{{"key", key}, {"payload", payload ? Json(std::move(*payload)) : Json(nullptr)}, {"expectedRevision", expected}};
}

class ScopedStatesTest : public ScopedStateTest {
protected:
    framework::Reply save_many(Json writes) { return call("save_scoped_states", {{"writes", std::move(writes)}}); }
    framework::Reply load_page(const std::string& prefix, const Json& after = nullptr) {
        return call("load_scoped_states", {{"prefix", prefix}, {"after", after}});
    }
    // Every page of a prefix; `between` runs after each page but the last.
    std::vector<Json> walk(const std::string& prefix, const std::function<void()>& between = {}) {
        std::vector<Json> pages;
        Json after = nullptr;
        do {
            const auto reply = load_page(prefix, after);
            EXPECT_TRUE(reply.ok) << reply.error;
            if (!reply.ok) break;
            pages.push_back(reply.value);
            after = reply.value.at("next");
            if (!after.is_null() && between) between();
        } while (!after.is_null());
        return pages;
    }
    std::string keys_under(const std::string& prefix) {
        std::string keys;
        for (const auto& page : walk(prefix)) {
            for (const auto& row : page.at("rows")) keys += (keys.empty() ? "" : ",") + row.at("key").get<std::string>();
        }
        return keys;
    }
};

// An envelope of exactly `size` bytes, written in place: some are megabytes.
std::string filled_envelope(std::size_t size) {
    const std::string_view head = R"({"revision":1,"data":{"fill":")", tail = R"("}})";
    std::string envelope(size, 'x');
    envelope.replace(0, head.size(), head);
    envelope.replace(size - tail.size(), tail.size(), tail);
    return envelope;
}

std::size_t page_bytes(const Json& page) {
    std::size_t bytes = 0;
    for (const auto& row : page.at("rows")) {
        bytes += row.at("key").get_ref<const std::string&>().size() + row.at("payload").get_ref<const std::string&>().size();
    }
    return bytes;
}

// A refusal of the database itself carries its kind, read before the save's transaction is rolled
// back; the store's own refusals carry none.
TEST_F(ScopedStatesTest, DatabaseFailuresAnswerTheirKindTheStoresOwnRefusalsNone) {
    ASSERT_TRUE(save("k", envelope(1), 0).ok);
    sqlite3* other = another_program();
    ASSERT_NE(other, nullptr);
    const struct {
        DatabaseHold held;
        std::uint64_t expected;
        std::string_view kind;
    } cases[] = {
        {{"a stale save", [] {}, [] {}}, 0, ""},
        {{"a file that cannot be written", [&] { execute("PRAGMA query_only=ON"); },
          [&] { execute("PRAGMA query_only=OFF"); }},
         1, kDatabaseFailedKind},
        {{"a write the database aborts",
          [&] { execute("CREATE TRIGGER refuse BEFORE UPDATE ON scoped_state BEGIN SELECT RAISE(ABORT,'no'); END"); },
          [&] { execute("DROP TRIGGER refuse"); }},
         1, kDatabaseFailedKind},
        {{"another program's write past the busy timeout",
          [&] { ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK); },
          [&] { sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr); }},
         1, kDatabaseBusyKind},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held.name);
        c.held.hold();
        const auto one = save("k", envelope(c.expected + 1), c.expected);
        const auto batch = save_many(Json::array({write("k", envelope(c.expected + 1), c.expected)}));
        c.held.release();
        EXPECT_FALSE(one.ok);
        EXPECT_EQ(one.kind, c.kind) << one.error;
        EXPECT_EQ(batch.kind, c.kind) << batch.error;
    }
    sqlite3_close(other);
    EXPECT_EQ(stored_rows(), "k@1");
    EXPECT_TRUE(save("k", envelope(2), 1).ok);
}

TEST_F(ScopedStatesTest, ABatchWritesAndDeletesTogetherInOrder) {
    ASSERT_TRUE(save("order", envelope(1), 0).ok);
    ASSERT_TRUE(save("gone", envelope(1), 0).ok);
    ASSERT_TRUE(save_many(Json::array({write("order", envelope(2, R"({"n":2})"), 1), write("sale:1", envelope(1), 0),
                                       write("gone", std::nullopt, 1), write("never", std::nullopt, 0)}))
                    .ok);
    EXPECT_EQ(stored_rows(), "order@2,sale:1@1");
    EXPECT_EQ(load("order").value, Json(envelope(2, R"({"n":2})")));
    // A deleted key starts again at revision 0.
    EXPECT_EQ(save("gone", envelope(2), 1).error, kScopedStateChangedText);
    EXPECT_TRUE(save("gone", envelope(1), 0).ok);
    // An empty batch is a save of nothing.
    EXPECT_TRUE(save_many(Json::array()).ok);
}

// A save answers null. Only a caller that asks (the benchmark, with `timed`) is answered the time of
// its own native work, on a monotonic clock: never more than the whole call as its caller timed it.
// A refused save answers only its text.
TEST_F(ScopedStatesTest, ASaveAnswersNullAndItsNativeTimeOnlyWhenAsked) {
    const auto timed = [](const std::function<framework::Reply()>& run) {
        const auto started = std::chrono::steady_clock::now();
        auto reply = run();
        const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - started;
        return std::pair{std::move(reply), spent.count()};
    };
    std::uint64_t one = 0, many = 0;
    const std::function<framework::Reply(Json)> saves[] = {
        [&](Json asked) {
            Json args = {{"key", "one"}, {"payload", envelope(one + 1)}, {"expectedRevision", one}};
            if (!asked.is_null()) args["timed"] = asked;
            ++one;
            return call("save_scoped_state", std::move(args));
        },
        [&](Json asked) {
            Json args = {{"writes", Json::array({write("many", envelope(many + 1), many)})}};
            if (!asked.is_null()) args["timed"] = asked;
            ++many;
            return call("save_scoped_states", std::move(args));
        },
        [&](Json asked) {
            Json args = {{"writes", Json::array()}};
            if (!asked.is_null()) args["timed"] = asked;
            return call("save_scoped_states", std::move(args));
        },
    };
    for (const auto& save : saves) {
        for (const Json& unasked : {Json(nullptr), Json(false)}) {
            const auto reply = save(unasked);
            ASSERT_TRUE(reply.ok) << reply.error;
            EXPECT_TRUE(reply.value.is_null()) << reply.value.dump();
        }
        const auto [reply, spent] = timed([&] { return save(true); });
        ASSERT_TRUE(reply.ok) << reply.error;
        ASSERT_TRUE(reply.value.is_object()) << reply.value.dump();
        ASSERT_EQ(reply.value.size(), 1u) << reply.value.dump();
        const auto& native = reply.value.at(kNativeTimeMember);
        ASSERT_TRUE(native.is_number_float()) << reply.value.dump();
        EXPECT_GE(native.get<double>(), 0.0);
        EXPECT_LE(native.get<double>(), spent);
    }
    const auto refused = call("save_scoped_states", {{"writes", Json::array({write("one", envelope(1), 0)})}, {"timed", true}});
    EXPECT_EQ(refused.error, kScopedStateChangedText);
    EXPECT_TRUE(refused.value.is_null());
}

// Every refusal of a single save is a refusal of the batch that holds it, with the same text, and the
// batch stores nothing of its other, valid writes.
TEST_F(ScopedStatesTest, OneRefusedWriteStoresNothingOfTheBatch) {
    ASSERT_TRUE(save("a", envelope(1), 0).ok);
    execute("INSERT INTO scoped_state VALUES('top',9223372036854775807,'{}')");
    const std::string before = stored_rows();
    const std::string long_key(kMaxScopeKeyBytes + 1, 'k');
    const struct {
        const char* name;
        Json bad;
        std::string_view error;
    } cases[] = {
        {"stale save", write("a", envelope(1), 0), kScopedStateChangedText},
        {"stale deletion", write("a", std::nullopt, 2), kScopedStateChangedText},
        {"deletion of a key created meanwhile", write("a", std::nullopt, 0), kScopedStateChangedText},
        {"empty key", write("", envelope(1), 0), kScopedStateLimitText},
        {"long key", write(long_key, std::nullopt, 0), kScopedStateLimitText},
        {"not json", write("c", "{", 0), kScopedStateInvalidText},
        {"byte order mark", write("c", "\xEF\xBB\xBF" + envelope(1), 0), kScopedStateInvalidText},
        {"text after a NUL", write("c", envelope(1) + std::string(1, '\0') + "x", 0), kScopedStateInvalidText},
        {"wrong revision", write("c", envelope(3), 0), kScopedRevisionInvalidText},
        {"data not an object", write("c", R"({"revision":1,"data":[]})", 0), kScopedRevisionInvalidText},
        {"last revision", write("top", envelope(9223372036854775808ULL), 9223372036854775807ULL),
         kScopedRevisionRangeText},
        {"beyond the stored range", write("c", std::nullopt, 9223372036854775808ULL), kScopedRevisionRangeText},
        {"repeated key", write("y", envelope(2), 1), kScopedKeyRepeatedText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The valid writes come first, so a refusal found late must undo them.
        const auto reply = save_many(Json::array({write("x", envelope(1), 0), write("y", envelope(1), 0), c.bad}));
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.error, c.error);
        EXPECT_EQ(stored_rows(), before);
    }
}

TEST_F(ScopedStatesTest, ABatchIsBoundedByItsWritesAndItsBytes) {
    Json many = Json::array();
    for (std::size_t i = 0; i <= kMaxScopedWrites; ++i) many.push_back(write("k" + std::to_string(i), std::nullopt, 0));
    EXPECT_EQ(save_many(many).error, kScopedStateLimitText);
    many.erase(many.size() - 1);
    EXPECT_TRUE(save_many(std::move(many)).ok);

    // Each payload is within its own limit; together they are one byte over.
    const std::string first = filled_envelope(kMaxScopedPayloadBytes);
    const std::size_t room = kMaxScopedBatchBytes - first.size() - std::string("a").size() - std::string("b").size();
    EXPECT_EQ(save_many(Json::array({write("a", first, 0), write("b", filled_envelope(room + 1), 0)})).error,
              kScopedStateLimitText);
    EXPECT_EQ(stored_rows(), "");
    EXPECT_TRUE(save_many(Json::array({write("a", first, 0), write("b", filled_envelope(room), 0)})).ok);
    EXPECT_EQ(stored_rows(), "a@1,b@1");
}

TEST_F(ScopedStatesTest, MalformedWritesAreRefusedByTheArgumentReader) {
    const std::string prefix = "invalid args `writes` for command `save_scoped_states`: expected an array of ";
    const Json cases[] = {
        Json::object(),
        Json::array({Json{{"key", "a"}, {"expectedRevision", 0}}}),
        Json::array({Json{{"key", "a"}, {"payload", 5}, {"expectedRevision", 0}}}),
        Json::array({Json{{"key", "a"}, {"payload", nullptr}, {"expectedRevision", -1}}}),
    };
    for (const auto& writes : cases) {
        SCOPED_TRACE(writes.dump());
        const auto reply = save_many(writes);
        EXPECT_TRUE(reply.error.starts_with(prefix)) << reply.error;
    }
    EXPECT_EQ(stored_rows(), "");
}

TEST_F(ScopedStatesTest, APrefixReadsItsKeysByteForByteInKeyOrder) {
    const std::string high = "\xF4\x8F\xBF\xBF";  // U+10FFFF, the highest code point
    const std::string keys[] = {"a:2", "a:10", "a;", "a:", "a", "b", "a%:", "a_:", "é:1", "é;", high + "x", high};
    for (const auto& key : keys) {
        ASSERT_TRUE(save(key, envelope(1), 0).ok) << key;
    }
    const struct {
        std::string prefix;
        std::string keys;
    } cases[] = {
        {"a:", "a:,a:10,a:2"},
        {"a;", "a;"},
        {"a", "a,a%:,a:,a:10,a:2,a;,a_:"},
        // LIKE's wildcards are plain bytes here.
        {"a%", "a%:"},
        {"a_", "a_:"},
        {"é:", "é:1"},
        {high, high + "," + high + "x"},
        {"c", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        EXPECT_EQ(keys_under(c.prefix), c.keys);
    }
    const auto rows = load_page("a;");
    ASSERT_TRUE(rows.ok);
    EXPECT_EQ(rows.value.at("rows"), Json::array({Json{{"key", "a;"}, {"payload", envelope(1)}}}));
    EXPECT_EQ(rows.value.at("next"), nullptr);
    // The generation is a number the page takes exactly.
    ASSERT_TRUE(rows.value.at("changes").is_number_integer());
    EXPECT_GE(rows.value.at("changes").get<std::int64_t>(), 0);
    EXPECT_LT(rows.value.at("changes").get<std::int64_t>(), std::int64_t{1} << 53);
    EXPECT_EQ(rows.value.size(), 3u);
    // A walk may start anywhere: only keys of the prefix after `after` come.
    const struct {
        std::string after;
        std::string keys;
    } starts[] = {{"a:1", "a:10,a:2"}, {"a:10", "a:2"}, {"a:2", ""}, {"0", "a:,a:10,a:2"}, {"zz", ""}};
    for (const auto& start : starts) {
        SCOPED_TRACE(start.after);
        const auto page = load_page("a:", start.after);
        ASSERT_TRUE(page.ok) << page.error;
        std::string keys;
        for (const auto& row : page.value.at("rows")) keys += (keys.empty() ? "" : ",") + row.at("key").get<std::string>();
        EXPECT_EQ(keys, start.keys);
    }
    for (const auto& invalid : {std::string(), std::string(kMaxScopeKeyBytes + 1, 'a')}) {
        EXPECT_EQ(load_page(invalid).error, kScopeKeyInvalidText);
        EXPECT_EQ(load_page("a", invalid).error, kScopeKeyInvalidText);
    }
}

// Pages fill up to the ceiling and never past it; a row larger than the
// ceiling comes alone.
TEST_F(ScopedStatesTest, APageNeverGoesPastItsCeiling) {
    constexpr std::size_t kKeyBytes = 5;  // "p:NNN"
    const std::size_t ceiling = kScopedPageBytes;
    const struct {
        const char* name;
        std::vector<std::size_t> payloads;
        std::vector<std::size_t> page_rows;  // rows per page
    } cases[] = {
        {"small rows share a page", {100, 200, 300}, {3}},
        {"two rows fill the ceiling exactly", {ceiling / 2 - kKeyBytes, ceiling / 2 - kKeyBytes, 100}, {2, 1}},
        {"one byte over starts a page", {ceiling / 2 - kKeyBytes, ceiling / 2 - kKeyBytes + 1}, {1, 1}},
        {"a row over the ceiling comes alone", {100, ceiling + 1, 100}, {1, 1, 1}},
        {"the largest row alone", {kMaxScopedPayloadBytes, 100, 100}, {1, 2}},
        {"a row of exactly the ceiling", {ceiling - kKeyBytes, 100}, {1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        execute("DELETE FROM scoped_state");
        Json writes = Json::array();
        std::string expected_keys;
        for (std::size_t i = 0; i < c.payloads.size(); ++i) {
            const std::string key = "p:00" + std::to_string(i);  // fewer than ten rows: five bytes each
            writes.push_back(write(key, filled_envelope(c.payloads[i]), 0));
            expected_keys += (i == 0 ? "" : ",") + key;
        }
        ASSERT_TRUE(save_many(writes).ok);
        const auto pages = walk("p:");
        std::vector<std::size_t> page_rows;
        std::string keys;
        std::size_t index = 0;
        for (const auto& page : pages) {
            page_rows.push_back(page.at("rows").size());
            if (page.at("rows").size() > 1) {
                EXPECT_LE(page_bytes(page), ceiling);
            }
            for (const auto& row : page.at("rows")) {
                keys += (keys.empty() ? "" : ",") + row.at("key").get<std::string>();
                ASSERT_LT(index, c.payloads.size());
                EXPECT_EQ(row.at("payload").get_ref<const std::string&>().size(), c.payloads[index++]);
            }
        }
        EXPECT_EQ(page_rows, c.page_rows);
        EXPECT_EQ(keys, expected_keys);
    }
}

// A walk is ordered and sees every key once, whatever is written between its pages: a key added
// behind the walk or removed ahead of it is simply not seen, one added ahead of it is.
TEST_F(ScopedStatesTest, RowsWrittenBetweenPagesKeepTheWalkOrdered) {
    const std::string row = filled_envelope(kScopedPageBytes / 3);
    for (const auto* key : {"w:b", "w:d", "w:f", "w:h", "w:j"}) ASSERT_TRUE(save(key, row, 0).ok);
    int turn = 0;
    const auto pages = walk("w:", [&] {
        if (turn++ != 0) return;
        // After the first page (w:b, w:d): one key behind, one ahead, and deletions on both sides.
        ASSERT_TRUE(save_many(Json::array({write("w:a", row, 0), write("w:e", row, 0), write("w:b", std::nullopt, 1),
                                           write("w:h", std::nullopt, 1)}))
                        .ok);
    });
    std::string keys;
    for (const auto& page : pages) {
        for (const auto& r : page.at("rows")) keys += (keys.empty() ? "" : ",") + r.at("key").get<std::string>();
    }
    EXPECT_EQ(keys, "w:b,w:d,w:e,w:f,w:j");
}

// Every page carries its prefix's generation: a committed save or deletion under the prefix moves it,
// single or in a batch; a write of another key, a refused write, a failed commit, a deletion of nothing
// and a read leave it.
TEST_F(ScopedStatesTest, ThePageGenerationMovesWithEveryCommittedChangeUnderItsPrefixOnly) {
    const auto generation = [&] {
        const auto page = load_page("c:");
        EXPECT_TRUE(page.ok) << page.error;
        return page.ok ? page.value.at("changes").get<std::uint64_t>() : 0;
    };
    ASSERT_TRUE(save("c:a", envelope(1), 0).ok);
    const struct {
        const char* name;
        std::function<framework::Reply()> act;
        bool ok;
        bool moves;
    } cases[] = {
        {"a single save", [&] { return save("c:a", envelope(2), 1); }, true, true},
        {"a batch of saves and a deletion",
         [&] {
             return save_many(Json::array({write("c:b", envelope(1), 0), write("c:c", envelope(1), 0),
                                           write("c:a", std::nullopt, 2)}));
         },
         true, true},
        {"a batch of one deletion", [&] { return save_many(Json::array({write("c:b", std::nullopt, 1)})); }, true, true},
        {"a batch with one key under the prefix",
         [&] { return save_many(Json::array({write("other:1", envelope(1), 0), write("c:b", envelope(1), 0)})); },
         true, true},
        {"a save of another prefix", [&] { return save("other", envelope(1), 0); }, true, false},
        {"a save of a key the prefix starts", [&] { return save("c", envelope(1), 0); }, true, false},
        {"a save of the next prefix", [&] { return save("c;", envelope(1), 0); }, true, false},
        {"a deletion of a key without a row", [&] { return save_many(Json::array({write("c:z", std::nullopt, 0)})); },
         true, false},
        {"an empty batch", [&] { return save_many(Json::array()); }, true, false},
        {"a stale save", [&] { return save("c:c", envelope(1), 0); }, false, false},
        {"a stale deletion", [&] { return save_many(Json::array({write("c:c", std::nullopt, 5)})); }, false, false},
        {"an invalid envelope", [&] { return save("c:d", "{", 0); }, false, false},
        {"a batch refused at its last write",
         [&] { return save_many(Json::array({write("c:d", envelope(1), 0), write("c:c", envelope(1), 0)})); }, false,
         false},
        {"a read", [&] { return load("c:c"); }, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = generation();
        const auto reply = c.act();
        EXPECT_EQ(reply.ok, c.ok) << reply.error;
        if (c.moves) {
            EXPECT_NE(generation(), before);
        } else {
            EXPECT_EQ(generation(), before);
        }
    }
    // A commit the database refuses is no change either.
    const auto before = generation();
    execute("CREATE TRIGGER refuse BEFORE INSERT ON scoped_state BEGIN SELECT RAISE(ABORT,'escritura rechazada'); END");
    EXPECT_EQ(save("c:e", envelope(1), 0).error, "escritura rechazada");
    execute("DROP TRIGGER refuse");
    EXPECT_EQ(generation(), before);
    EXPECT_EQ(stored_rows(), "c@1,c:b@1,c:c@1,c;@1,other@1,other:1@1");
}

// A walk whose pages all carry one generation saw one state of its prefix: a save of another key
// between its pages leaves the generation, a save under the prefix, or under a shorter prefix walked
// at the same time, shows as another one on the next page.
TEST_F(ScopedStatesTest, AWalkSeesSavesUnderItsPrefixOnly) {
    const std::string row = filled_envelope(kScopedPageBytes / 3);
    for (const auto* key : {"w:b", "w:d", "w:f"}) ASSERT_TRUE(save(key, row, 0).ok);
    std::uint64_t other = 0;
    const auto elsewhere = walk("w:", [&] {
        ASSERT_TRUE(save("x", envelope(other + 1), other).ok);
        ++other;
    });
    ASSERT_EQ(elsewhere.size(), 2u);
    EXPECT_EQ(elsewhere[0].at("changes"), elsewhere[1].at("changes"));
    int added = 0;
    for (const auto* prefix : {"w:", "w"}) {
        SCOPED_TRACE(prefix);
        // A key behind the walk: the pages' rows stay as they were.
        const auto under = walk(prefix, [&] { ASSERT_TRUE(save("w:a" + std::to_string(added++), envelope(1), 0).ok); });
        ASSERT_EQ(under.size(), 2u);
        EXPECT_NE(under[0].at("changes"), under[1].at("changes"));
    }
}

// However many prefixes are read, a walk still sees a save under its own prefix as another
// generation on its next page; the reads wrote nothing.
TEST_F(ScopedStatesTest, AWalkAmongManyReadPrefixesStillSeesASaveUnderIt) {
    const std::string row = filled_envelope(kScopedPageBytes / 3);
    for (const auto* key : {"w:b", "w:d", "w:f"}) ASSERT_TRUE(save(key, row, 0).ok);
    constexpr std::size_t kOtherPrefixes = 300;
    const auto pages = walk("w:", [&] {
        std::vector<std::pair<std::string, Json>> others;
        for (std::size_t i = 0; i < kOtherPrefixes; ++i) {
            others.push_back({"load_scoped_states", {{"prefix", "o" + std::to_string(i) + ":"}, {"after", nullptr}}});
        }
        for (const auto& reply : call_all(others)) ASSERT_TRUE(reply.ok) << reply.error;
        ASSERT_TRUE(save("w:a", envelope(1), 0).ok);
    });
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_NE(pages[0].at("changes"), pages[1].at("changes"));
    auto database = app_->states().get<LocalDatabase>("database", "test");
    auto locked = (*database)->lock();
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(locked.connection, "SELECT count(*) FROM scoped_state_prefix WHERE prefix<>''", -1,
                                 &count, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int64(count, 0), 0);
    sqlite3_finalize(count);
}

// A read takes no write lock: while the file cannot be written, or while another program holds its
// write lock (a long save), a walk of a prefix never read before and a key's read answer at once,
// from the last committed state.
TEST_F(ScopedStatesTest, ReadsAnswerWhenTheFileCannotBeWrittenOrAnotherProgramWrites) {
    const std::string row = filled_envelope(kScopedPageBytes / 3);
    for (const auto* key : {"r:b", "r:d", "r:f"}) ASSERT_TRUE(save(key, row, 0).ok);
    sqlite3* other = another_program();
    ASSERT_NE(other, nullptr);
    const DatabaseHold cases[] = {
        {"a file that cannot be written", [&] { execute("PRAGMA query_only=ON"); },
         [&] { execute("PRAGMA query_only=OFF"); }},
        {"another program's write in progress",
         [&] {
             ASSERT_EQ(sqlite3_exec(other,
                                    "BEGIN IMMEDIATE; INSERT INTO scoped_state(scope_key,revision,payload) "
                                    "VALUES('r:c',1,'{\"revision\":1,\"data\":{}}')",
                                    nullptr, nullptr, nullptr),
                       SQLITE_OK)
                 << sqlite3_errmsg(other);
         },
         [&] { sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.hold();
        const auto pages = walk("r:");
        EXPECT_EQ(pages.size(), 2u);
        std::string keys;
        for (const auto& page : pages) {
            for (const auto& r : page.at("rows")) keys += (keys.empty() ? "" : ",") + r.at("key").get<std::string>();
        }
        EXPECT_EQ(keys, "r:b,r:d,r:f");
        if (pages.size() == 2) {
            EXPECT_EQ(pages[0].at("changes"), pages[1].at("changes"));
        }
        const auto one = load("r:d");
        EXPECT_TRUE(one.ok) << one.error;
        c.release();
    }
    sqlite3_close(other);
}

// Whatever the generation table holds (left by an earlier build or planted): a text, a negative, a
// fraction or the largest value, or a row at the largest row id, a save under the prefix between two
// pages of a walk is stored and shows as another generation; a walk without one sees one generation.
TEST_F(ScopedStatesTest, APlantedOrMalformedGenerationStillRestartsAWalk) {
    const std::string row = filled_envelope(kScopedPageBytes / 3);
    for (const auto* key : {"w:b", "w:d", "w:f"}) ASSERT_TRUE(save(key, row, 0).ok);
    const struct {
        const char* name;
        const char* plant;
    } cases[] = {
        {"a text", "INSERT OR REPLACE INTO scoped_state_prefix VALUES('','x'),('w:',1)"},
        {"a negative value", "INSERT OR REPLACE INTO scoped_state_prefix VALUES('',-1),('w:',0)"},
        {"a fraction", "INSERT OR REPLACE INTO scoped_state_prefix VALUES('',2.5),('w:',3)"},
        {"a row at the largest row id", "UPDATE scoped_state SET rowid=9223372036854775807 WHERE scope_key='w:d'"},
        {"the largest value", "INSERT OR REPLACE INTO scoped_state_prefix VALUES('',9223372036854775807)"},
    };
    int added = 0;
    std::uint64_t rewritten = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        execute(c.plant);
        const auto quiet = walk("w:");
        ASSERT_GE(quiet.size(), 2u);
        EXPECT_EQ(quiet.front().at("changes"), quiet.back().at("changes"));
        // A key added, or a row already read written again, between two pages.
        const std::function<framework::Reply()> changes[] = {
            [&] { return save("w:a" + std::to_string(added++), envelope(1), 0); },
            [&] {
                const auto reply = save("w:b", envelope(rewritten + 1, R"({"fill":")" + std::string(row.size() - 50, 'x') + R"("})"), rewritten);
                if (reply.ok) ++rewritten;
                return reply;
            },
        };
        for (const auto& change : changes) {
            const auto pages = walk("w:", [&] {
                const auto saved = change();
                EXPECT_TRUE(saved.ok) << saved.error;
            });
            ASSERT_GE(pages.size(), 2u);
            EXPECT_NE(pages.front().at("changes"), pages.back().at("changes"));
        }
    }
}

// A page costs what it reads: the last page of a walk, one row, after another key was saved, takes
// as many of the database's steps under a prefix of 20,000 rows as under one of 1,000.
TEST_F(ScopedStatesTest, ALastPageCostsItsRowsNotItsPrefix) {
    const auto fill = [&](const std::string& prefix, int rows) {
        Json writes = Json::array();
        for (int i = 0; i < rows; ++i) {
            char key[32];
            std::snprintf(key, sizeof key, "%s%06d", prefix.c_str(), i);
            writes.push_back(write(key, envelope(1), 0));
        }
        ASSERT_TRUE(save_many(std::move(writes)).ok);
    };
    std::uint64_t saved_elsewhere = 0;
    const auto last_page_steps = [&](const std::string& prefix, int rows) -> std::uint64_t {
        const auto first = load_page(prefix);
        EXPECT_TRUE(first.ok) << first.error;
        EXPECT_TRUE(save("elsewhere", envelope(saved_elsewhere + 1), saved_elsewhere).ok);
        ++saved_elsewhere;
        char before_last[32];
        std::snprintf(before_last, sizeof before_last, "%s%06d", prefix.c_str(), rows - 2);
        auto database = app_->states().get<LocalDatabase>("database", "test");
        std::uint64_t steps = 0;
        sqlite3_progress_handler((*database)->lock().connection, 1,
                                 [](void* count) { return ++*static_cast<std::uint64_t*>(count), 0; }, &steps);
        const auto last = load_page(prefix, before_last);
        sqlite3_progress_handler((*database)->lock().connection, 0, nullptr, nullptr);
        EXPECT_TRUE(last.ok) << last.error;
        EXPECT_EQ(last.value.at("rows").size(), 1u);
        EXPECT_EQ(last.value.at("changes"), first.value.at("changes"));
        return steps;
    };
    constexpr int kSmall = 1'000;
    constexpr int kLarge = 20'000;
    fill("s:", kSmall);
    fill("l:", kLarge);
    const auto small = last_page_steps("s:", kSmall);
    const auto large = last_page_steps("l:", kLarge);
    EXPECT_LT(large, small * 2) << small << " steps at " << kSmall << " rows, " << large << " at " << kLarge;
}

// Another program's changes between two pages of this program's walk: one under the prefix, a key
// added, written again or deleted behind or ahead of the walk, restarts it; one of another key does
// not.
TEST_F(ScopedStatesTest, AnotherProgramsChangesRestartAWalkOnlyUnderItsPrefix) {
    const std::string row = filled_envelope(kScopedPageBytes / 3);
    for (const auto* key : {"w:b", "w:d", "w:f", "w:h", "w:j", "x:1", "x:2"}) ASSERT_TRUE(save(key, row, 0).ok);
    const struct {
        const char* name;
        Json writes;
        bool restarts;
    } cases[] = {
        {"a key added behind", Json::array({write("w:a", envelope(1), 0)}), true},
        {"a key read written again", Json::array({write("w:b", envelope(2), 1)}), true},
        {"a key read deleted", Json::array({write("w:b", std::nullopt, 2)}), true},
        {"a key ahead deleted", Json::array({write("w:f", std::nullopt, 1)}), true},
        {"another key saved", Json::array({write("x:3", envelope(1), 0)}), false},
        {"another key deleted", Json::array({write("x:1", std::nullopt, 1)}), false},
        {"a deletion of nothing", Json::array({write("w:c", std::nullopt, 0)}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int turn = 0;
        const auto pages = walk("w:", [&] {
            if (turn++ != 0) return;
            const auto run = testing::run_host(
                {}, Json{{"id", 1}, {"cmd", "save_scoped_states"}, {"args", {{"writes", c.writes}}}}.dump() + "\n",
                home_.path());
            ASSERT_EQ(run.lines.size(), 1u) << run.error_output;
            EXPECT_TRUE(run.lines[0].at("ok").get<bool>()) << run.lines[0].dump();
        });
        ASSERT_GE(pages.size(), 2u);
        EXPECT_EQ(pages.front().at("changes") != pages.back().at("changes"), c.restarts);
    }
}

// A deletion under the prefix is seen however many stamps were handed out after it, also once the
// record of it was let go.
TEST_F(ScopedStatesTest, ADeletionLongBeforeTheNextPageStillRestartsTheWalk) {
    const std::string row = filled_envelope(kScopedPageBytes / 3);
    for (const auto* key : {"w:b", "w:d", "w:f"}) ASSERT_TRUE(save(key, row, 0).ok);
    const auto pages = walk("w:", [&] {
        ASSERT_TRUE(save_many(Json::array({write("w:b", std::nullopt, 1)})).ok);
        // As if a batch of the most writes of other keys came after it.
        const std::string skip = "UPDATE scoped_state_prefix SET generation=generation+" +
                                 std::to_string(kWalkLookBackStamps) + " WHERE prefix=''";
        execute(skip.c_str());
        ASSERT_TRUE(save("x", envelope(1), 0).ok);
        ASSERT_TRUE(save_many(Json::array({write("x", std::nullopt, 1)})).ok);
    });
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_NE(pages[0].at("changes"), pages[1].at("changes"));
    auto database = app_->states().get<LocalDatabase>("database", "test");
    auto locked = (*database)->lock();
    sqlite3_stmt* gone = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(locked.connection, "SELECT group_concat(scope_key) FROM scoped_state_gone", -1, &gone,
                                 nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(gone), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(gone, 0)), "x");
    sqlite3_finalize(gone);
}

TEST_F(ScopedStatesTest, BatchesAreRefusedWhileTheUpdaterHoldsTheGate) {
    auto hold = take_install_hold();
    ASSERT_TRUE(hold);
    EXPECT_EQ(save_many(Json::array({write("a", envelope(1), 0)})).error, kUpdateInstallingText);
    EXPECT_EQ(load_page("a").error, kUpdateInstallingText);
}

TEST(ScopedStateHost, SavedStateSurvivesARestartOfTheHost) {
    testing::ScopedDataHome home;
    const Json save_line = {{"id", 1},
                            {"cmd", "save_scoped_state"},
                            {"args", {{"key", "k"}, {"payload", envelope(1)}, {"expectedRevision", 0}}}};
    const auto saved = testing::run_host({}, save_line.dump() + "\n", home.path());
    ASSERT_EQ(saved.exit_code, 0) << saved.error_output;
    ASSERT_EQ(saved.lines.size(), 1u);
    EXPECT_TRUE(saved.lines[0].at("ok").get<bool>()) << saved.lines[0].dump();
    EXPECT_TRUE(saved.lines[0].at("value").is_null()) << saved.lines[0].dump();

    const auto loaded =
        testing::run_host({}, R"({"id":2,"cmd":"load_scoped_state","args":{"key":"k"}})" "\n", home.path());
    ASSERT_EQ(loaded.exit_code, 0) << loaded.error_output;
    ASSERT_EQ(loaded.lines.size(), 1u);
    EXPECT_EQ(loaded.lines[0], (Json{{"id", 2}, {"ok", true}, {"value", envelope(1)}}));
}

// A database written before walks had generations gets their table at start-up, rows kept, and its
// walks see saves under their prefix.
TEST(ScopedStateHost, ADatabaseFromBeforeGenerationsIsWalkedAndSaved) {
    testing::ScopedDataHome home;
    const auto folder = home.path() / "com.quolvane.orvix";
    std::filesystem::create_directories(folder);
    sqlite3* old = nullptr;
    ASSERT_EQ(sqlite3_open((folder / "zelto-demo.sqlite").c_str(), &old), SQLITE_OK);
    const std::string rows = "PRAGMA journal_mode=WAL; CREATE TABLE scoped_state (scope_key TEXT PRIMARY KEY, revision "
                             "INTEGER NOT NULL, payload TEXT NOT NULL); INSERT INTO scoped_state VALUES('m:a',1,'" +
                             envelope(1) + "'),('m:b',1,'" + envelope(1) + "');";
    ASSERT_EQ(sqlite3_exec(old, rows.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(old);
    sqlite3_close(old);
    const auto one = [&](const Json& request) {
        const auto run = testing::run_host({}, request.dump() + "\n", home.path());
        EXPECT_EQ(run.exit_code, 0) << run.error_output;
        EXPECT_EQ(run.lines.size(), 1u);
        if (run.lines.size() != 1) return Json();
        EXPECT_TRUE(run.lines[0].at("ok").get<bool>()) << run.lines[0].dump();
        return run.lines[0].value("value", Json());
    };
    const Json page = {{"id", 1}, {"cmd", "load_scoped_states"}, {"args", {{"prefix", "m:"}, {"after", nullptr}}}};
    const auto before = one(page);
    ASSERT_EQ(before.at("rows").size(), 2u);
    EXPECT_TRUE(one({{"id", 2},
                     {"cmd", "save_scoped_state"},
                     {"args", {{"key", "m:b"}, {"payload", envelope(2)}, {"expectedRevision", 1}}}})
                    .is_null());
    const auto after = one(page);
    EXPECT_EQ(after.at("rows").at(1).at("payload"), envelope(2));
    EXPECT_NE(after.at("changes"), before.at("changes"));
}

// In a child of the test with a mount namespace of its own: the real host's data folder on a small
// file system, filled to its last byte while the database is open. Answers 0 when a prefix never read
// before is walked and a key read there, while a save is refused.
int read_on_a_full_file_system(const std::filesystem::path& home) {
    const auto fail = [](const std::string& why) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    };
    Json writes = Json::array();
    for (const auto* key : {"f:a", "f:b", "g:1"}) writes.push_back(write(key, envelope(1), 0));
    const auto saved = testing::run_host(
        {}, Json{{"id", 1}, {"cmd", "save_scoped_states"}, {"args", {{"writes", writes}}}}.dump() + "\n", home);
    if (saved.lines.size() != 1 || !saved.lines[0].at("ok").get<bool>()) return fail("not saved: " + saved.error_output);
    // Another program keeps the database open meanwhile, as the terminal's own window would.
    sqlite3* open = nullptr;
    const auto file = home / "com.quolvane.orvix" / kDatabaseFileName;
    if (sqlite3_open_v2(file.c_str(), &open, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(open, "SELECT count(*) FROM scoped_state", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return fail("not opened");
    }
    {
        std::ofstream fill(home / "fill", std::ios::binary);
        const std::string chunk(4096, 'x');
        while (fill.write(chunk.data(), static_cast<std::streamsize>(chunk.size()))) {
        }
    }
    std::string input;
    const Json requests[] = {
        {{"id", 1}, {"cmd", "load_scoped_states"}, {"args", {{"prefix", "f:"}, {"after", nullptr}}}},
        {{"id", 2}, {"cmd", "load_scoped_state"}, {"args", {{"key", "g:1"}}}},
        {{"id", 3}, {"cmd", "save_scoped_state"}, {"args", {{"key", "g:2"}, {"payload", envelope(1)}, {"expectedRevision", 0}}}},
    };
    for (const auto& request : requests) input += request.dump() + "\n";
    const auto run = testing::run_host({}, input, home);
    sqlite3_close(open);
    if (run.lines.size() != 3) return fail("replies: " + std::to_string(run.lines.size()) + " " + run.error_output);
    int failures = 0;
    for (const auto& line : run.lines) {
        const auto id = line.at("id").get<int>();
        const bool ok = line.at("ok").get<bool>();
        if (id == 1 && !(ok && line.at("value").at("rows").size() == 2)) failures += fail("walk: " + line.dump());
        if (id == 2 && !(ok && line.at("value") == envelope(1))) failures += fail("load: " + line.dump());
        if (id == 3 && (ok || line.value("kind", "") != kDiskFullKind)) {
            failures += fail("the file system was not full: " + line.dump());
        }
    }
    return failures;
}

TEST(ScopedStateHost, ReadsAnswerOnAFullFileSystem) {
    constexpr const char* kFileSystemOptions = "size=3m";
    constexpr int kNoMountNamespace = 77;
    testing::ScopedDataHome home;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", home.path().c_str(), "tmpfs", 0, kFileSystemOptions) != 0) {
            _exit(kNoMountNamespace);
        }
        _exit(read_on_a_full_file_system(home.path()));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoMountNamespace) GTEST_SKIP() << "no mount namespace of its own here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The host's own line reader: a batch one write over the limit is refused with the store's text; a
// request of a million tiny writes is refused while it is read, before it is built, in the same words
// and under its own id.
TEST(ScopedStateHost, OversizedBatchesAreRefusedThroughTheRequestReader) {
    testing::ScopedDataHome home;
    // Written in place: the million writes are 55 MB.
    const auto line = [](int id, std::size_t writes) {
        std::string text = R"({"id":)" + std::to_string(id) + R"(,"cmd":"save_scoped_states","args":{"writes":[)";
        for (std::size_t i = 0; i < writes; ++i) {
            if (i > 0) text += ',';
            text += R"({"key":"k)";
            text += std::to_string(i);
            text += R"(","payload":null,"expectedRevision":0})";
        }
        text += "]}}\n";
        return text;
    };
    const auto run = testing::run_host({}, line(1, kMaxScopedWrites + 1) + line(2, 1'000'000), home.path());
    ASSERT_EQ(run.exit_code, 0) << run.error_output;
    ASSERT_EQ(run.lines.size(), 2u);
    std::set<Json> ids;
    for (const auto& reply : run.lines) {
        EXPECT_FALSE(reply.at("ok").get<bool>());
        EXPECT_EQ(reply.at("error"), kScopedStateLimitText);
        ids.insert(reply.at("id"));
    }
    EXPECT_EQ(ids, (std::set<Json>{1, 2}));
}

// The real host's reply lines: every page within its ceiling, each naming
// where the next one starts.
TEST(ScopedStateHost, APageOfLoadScopedStatesNeverGoesOverItsCeiling) {
    testing::ScopedDataHome home;
    // Three rows of 0.4 of the ceiling: two share a page, never three.
    const std::string row = filled_envelope(kScopedPageBytes * 2 / 5);
    Json writes = Json::array();
    for (const auto* key : {"h:0", "h:1", "h:2", "h:3", "h:4"}) writes.push_back(write(key, row, 0));
    const auto saved = testing::run_host(
        {}, Json{{"id", 0}, {"cmd", "save_scoped_states"}, {"args", {{"writes", writes}}}}.dump() + "\n", home.path());
    ASSERT_EQ(saved.exit_code, 0) << saved.error_output;
    ASSERT_EQ(saved.lines.size(), 1u);
    ASSERT_TRUE(saved.lines[0].at("ok").get<bool>()) << saved.lines[0].dump();

    // The host answers in any order; the id says which page a reply is.
    std::string input;
    const Json afters[] = {nullptr, "h:1", "h:3"};
    for (std::size_t i = 0; i < std::size(afters); ++i) {
        input += Json{{"id", i + 1}, {"cmd", "load_scoped_states"}, {"args", {{"prefix", "h:"}, {"after", afters[i]}}}}
                     .dump() +
                 "\n";
    }
    const auto run = testing::run_host({}, input, home.path());
    ASSERT_EQ(run.exit_code, 0) << run.error_output;
    ASSERT_EQ(run.lines.size(), 3u);
    const Json nexts[] = {"h:1", "h:3", nullptr};
    const std::size_t rows[] = {2, 2, 1};
    for (const auto& line : run.lines) {
        ASSERT_TRUE(line.at("ok").get<bool>()) << line.dump().substr(0, 200);
        const auto id = line.at("id").get<std::size_t>();
        ASSERT_TRUE(id >= 1 && id <= 3);
        SCOPED_TRACE("page " + std::to_string(id));
        const auto& page = line.at("value");
        EXPECT_LE(page_bytes(page), kScopedPageBytes);
        EXPECT_EQ(page.at("rows").size(), rows[id - 1]);
        EXPECT_EQ(page.at("next"), nexts[id - 1]);
    }
}

}  // namespace
}  // namespace orvix
