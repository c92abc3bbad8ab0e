#include "scoped_state/scoped_state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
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
    framework::Reply call(const std::string& command, Json args) {
        const auto replies = call_all({{command, std::move(args)}});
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
            EXPECT_TRUE(reply.value.is_null());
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
    EXPECT_EQ(stored_rows(), "hondo@1");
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
    std::string file;
    {
        auto database = app_->states().get<LocalDatabase>("database", "test");
        file = sqlite3_db_filename((*database)->lock().connection, "main");
    }
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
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
    return Json{{"key", key}, {"payload", payload ? Json(*payload) : Json(nullptr)}, {"expectedRevision", expected}};
}

class ScopedStatesTest : public ScopedStateTest {
protected:
    framework::Reply save_many(Json writes) { return call("save_scoped_states", {{"writes", std::move(writes)}}); }
    framework::Reply load_prefix(const std::string& prefix) { return call("load_scoped_states", {{"prefix", prefix}}); }
    std::string keys_under(const std::string& prefix) {
        const auto reply = load_prefix(prefix);
        EXPECT_TRUE(reply.ok) << reply.error;
        std::string keys;
        for (const auto& row : reply.value) keys += (keys.empty() ? "" : ",") + row.at("key").get<std::string>();
        return keys;
    }
};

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
    EXPECT_TRUE(save_many(many).ok);

    // Each payload is within its own limit; together they are one byte over.
    const std::string head = R"({"revision":1,"data":{"fill":")", tail = R"("}})";
    const auto filled = [&](std::size_t size) {
        return head + std::string(size - head.size() - tail.size(), 'x') + tail;
    };
    const std::string first = filled(kMaxScopedPayloadBytes);
    const std::size_t room = kMaxScopedBatchBytes - first.size() - std::string("a").size() - std::string("b").size();
    EXPECT_EQ(save_many(Json::array({write("a", first, 0), write("b", filled(room + 1), 0)})).error,
              kScopedStateLimitText);
    EXPECT_EQ(stored_rows(), "");
    EXPECT_TRUE(save_many(Json::array({write("a", first, 0), write("b", filled(room), 0)})).ok);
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
    const auto rows = load_prefix("a;");
    ASSERT_TRUE(rows.ok);
    EXPECT_EQ(rows.value, Json::array({Json{{"key", "a;"}, {"payload", envelope(1)}}}));
    EXPECT_EQ(load_prefix("").error, kScopeKeyInvalidText);
    EXPECT_EQ(load_prefix(std::string(kMaxScopeKeyBytes + 1, 'a')).error, kScopeKeyInvalidText);
}

TEST_F(ScopedStatesTest, BatchesAreRefusedWhileTheUpdaterHoldsTheGate) {
    auto hold = take_install_hold();
    ASSERT_TRUE(hold);
    EXPECT_EQ(save_many(Json::array({write("a", envelope(1), 0)})).error, kUpdateInstallingText);
    EXPECT_EQ(load_prefix("a").error, kUpdateInstallingText);
}

TEST(ScopedStateHost, SavedStateSurvivesARestartOfTheHost) {
    testing::ScopedDataHome home;
    const Json save_line = {{"id", 1},
                            {"cmd", "save_scoped_state"},
                            {"args", {{"key", "k"}, {"payload", envelope(1)}, {"expectedRevision", 0}}}};
    const auto saved = testing::run_host({}, save_line.dump() + "\n", home.path());
    ASSERT_EQ(saved.exit_code, 0) << saved.error_output;
    ASSERT_EQ(saved.lines.size(), 1u);
    EXPECT_EQ(saved.lines[0].dump(), R"({"id":1,"ok":true,"value":null})");

    const auto loaded =
        testing::run_host({}, R"({"id":2,"cmd":"load_scoped_state","args":{"key":"k"}})" "\n", home.path());
    ASSERT_EQ(loaded.exit_code, 0) << loaded.error_output;
    ASSERT_EQ(loaded.lines.size(), 1u);
    EXPECT_EQ(loaded.lines[0], (Json{{"id", 2}, {"ok", true}, {"value", envelope(1)}}));
}

}  // namespace
}  // namespace orvix
