/*
 * Runs the account-session commands through the command table, and at the end through separate
 * host processes, then compares each reply with what is left in the keyring and in the data
 * folder. Those two places are the shared state: the keyring entry holds the record, and the
 * marker file decides whether a load may look at it. Many tests put one of them in a chosen state
 * by hand (a planted entry, a folder or link at the marker's path, a locked keyring) and check
 * which error comes back and what stayed untouched. Tests that lock the keyring do so only in an
 * isolated run.
 */
#include "account_session/account_session.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/command_gate.hpp"
#include "lib/operation_gate.hpp"
#include "testing/command_runner.hpp"
#include "testing/keyring.hpp"
#include "testing/planted_files.hpp"

namespace orvix {
namespace {

using framework::Json;

const std::string kRegister = "com.quolvane.zelto";
const std::string kTerminal = "com.quolvane.orvix";
// Joined here by hand, giving "com.quolvane.zelto.account-session.v1", so a change in how the
// commands name the entry makes the lookups below miss. kRegister must stay above this line, since
// these strings are built in order of definition.
const std::string kService = kRegister + std::string(kAccountSessionServiceSuffix);
const std::string kUser = std::string(kAccountSessionUser);

Json destination() {
    return {{"userId", "u-1"}, {"tenantId", "t-1"}, {"tenantDocumentId", "td-1"}, {"branchId", "b-1"},
            {"registerId", "r-1"}};
}

// Passing nullptr as `where` gives a record whose `destination` is null, which is not the same as
// a record without the key.
Json session(std::string token = "refresh-1", Json where = destination()) {
    return {{"version", 1}, {"refreshToken", std::move(token)}, {"deviceId", "device-1"},
            {"destination", std::move(where)}};
}

class AccountSessionTest : public ::testing::Test {
protected:
    // The data folder is a member and so new for each test, but the keyring entry outlives a test
    // and has to be cleared by hand.
    void SetUp() override { testing::clear_secret(kService, kUser); }
    // Runs after failed commands too, so an error path that leaves its operation counted in the
    // gate fails the test that took it.
    void TearDown() override { EXPECT_EQ(operation_gate_view().active, 0u); }

    framework::Reply call(std::string_view command, Json args = Json::object()) {
        return testing::run_table_command(command, std::move(args), kRegister);
    }
    // The record goes under "session", the argument name that the argument errors quote.
    framework::Reply save(Json record) { return call("save_account_session", {{"session", std::move(record)}}); }
    framework::Reply load() { return call("load_account_session"); }
    framework::Reply clear() { return call("clear_account_session"); }

    // The path is put together here rather than taken from the code under test: data home, then a
    // folder named after the identifier, then the marker's name.
    std::filesystem::path marker() const { return home.path() / kRegister / kSignedOutMarkerName; }

    testing::ScopedDataHome home;
};

TEST_F(AccountSessionTest, SavedRecordIsTheStoredCompactJsonAndLoadsBack) {
    EXPECT_EQ(load().value, Json(nullptr));
    const auto saved = save(session());
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_EQ(saved.value, Json(nullptr));
    // Compared as text, not as parsed JSON, because the order of the members and the absence of
    // spaces are part of what is checked.
    EXPECT_EQ(testing::look_up_secret(kService, kUser),
              R"({"version":1,"refreshToken":"refresh-1","deviceId":"device-1","destination":{"userId":"u-1",)"
              R"("tenantId":"t-1","tenantDocumentId":"td-1","branchId":"b-1","registerId":"r-1"}})");
    EXPECT_EQ(load().value, session());
    EXPECT_FALSE(std::filesystem::exists(marker()));
}

TEST_F(AccountSessionTest, ClearLeavesTheMarkerAndNoEntryThenASaveLiftsIt) {
    ASSERT_TRUE(save(session()).ok);
    const auto cleared = clear();
    ASSERT_TRUE(cleared.ok) << cleared.error;
    EXPECT_EQ(testing::read_file(marker()), kSignedOutMarkerContent);
    EXPECT_EQ(testing::look_up_secret(kService, kUser), std::nullopt);
    EXPECT_EQ(load().value, Json(nullptr));
    // Clearing twice is fine: a missing entry counts as removed.
    EXPECT_TRUE(clear().ok);

    // The save must also remove the marker. With the marker still there the new entry would be
    // stored, yet the load below would answer null.
    ASSERT_TRUE(save(session("refresh-2")).ok);
    EXPECT_FALSE(std::filesystem::exists(marker()));
    EXPECT_EQ(load().value["refreshToken"], "refresh-2");
}

TEST_F(AccountSessionTest, TheMarkerHidesAnEntryThatCouldNotBeRemoved) {
    // The entry and the marker together are the state that a clear leaves behind when the store
    // refuses the deletion.
    testing::plant_secret(kService, kUser, session().dump());
    // No command has run yet to create the folder, and an ofstream does not create missing
    // folders.
    std::filesystem::create_directories(marker().parent_path());
    std::ofstream(marker()) << kSignedOutMarkerContent;
    EXPECT_EQ(load().value, Json(nullptr));
}

TEST_F(AccountSessionTest, ClearWritesTheMarkerBeforeTheEntryIsDeleted) {
    // Outside isolation the test only checks that the isolated run returns 0, then stops. The
    // steps below run only when running_isolated() is true, so the default keyring is locked only
    // there.
    if (!testing::running_isolated()) {
        EXPECT_EQ(testing::run_isolated(), 0);
        return;
    }
    ASSERT_TRUE(save(session()).ok);
    testing::lock_default_keyring();
    // The store refuses the deletion, yet the sign-out already holds.
    EXPECT_EQ(clear().error, kSessionNotRemovedText);
    EXPECT_EQ(testing::read_file(marker()), kSignedOutMarkerContent);
    // The store is still locked, so a load that went to it would answer kSessionNotReadText, as in
    // the next test. Null shows that the marker is looked at first.
    EXPECT_EQ(load().value, Json(nullptr));
}

TEST_F(AccountSessionTest, LockedStoreIsAReadFailure) {
    if (!testing::running_isolated()) {
        EXPECT_EQ(testing::run_isolated(), 0);
        return;
    }
    ASSERT_TRUE(save(session()).ok);
    testing::lock_default_keyring();
    // No marker exists here, so the load reaches the locked store. The failure has to stay
    // distinct from a missing entry, which loads as null and would look like a signed-out account.
    EXPECT_EQ(load().error, kSessionNotReadText);
}

TEST_F(AccountSessionTest, ClearThatCannotWriteTheMarkerLeavesTheEntry) {
    ASSERT_TRUE(save(session()).ok);
    std::filesystem::create_directories(marker());  // a folder where the marker file goes
    // A file inside keeps the folder from being removed: std::filesystem::remove deletes an empty
    // folder but fails on one with content.
    std::ofstream(marker() / "held") << "x";
    EXPECT_EQ(clear().error, kMarkerNotWrittenText);
    EXPECT_TRUE(testing::look_up_secret(kService, kUser));
    // The same folder cannot be removed by a save either; the marker still counts.
    EXPECT_EQ(save(session()).error, kMarkerNotRemovedText);
    EXPECT_EQ(load().value, Json(nullptr));
}

// Neither the marker nor the data folder is followed through a link planted
// at its name: the clear fails as a marker that cannot be written, the entry
// stays, and the link's target keeps its bytes and its mode.
TEST_F(AccountSessionTest, ALinkPlantedAtTheMarkerOrItsFolderIsNeverWrittenThrough) {
    // The first place tests a link at the file itself, the second a link at the folder above it.
    const std::filesystem::path places[] = {marker(), marker().parent_path()};
    for (const auto& place : places) {
        for (const auto& link : testing::kPlantedLinks) {
            SCOPED_TRACE(place.filename().string() + ", " + link.what);
            // Every round needs a stored entry, because the check after the clear is that it is
            // still there.
            ASSERT_TRUE(save(session()).ok);
            const testing::LinkTargets targets;
            // Clears the name for the link. For the second place this takes away the whole folder,
            // with anything the save left in it.
            std::filesystem::remove_all(place);
            std::filesystem::create_directories(place.parent_path());
            std::filesystem::create_symlink((targets.*link.target)(), place);
            EXPECT_EQ(clear().error, kMarkerNotWrittenText);
            EXPECT_TRUE(targets.unchanged());
            EXPECT_TRUE(testing::look_up_secret(kService, kUser));
            // Removes the link and not what it points to, so the next round's save finds no link
            // in its way.
            std::filesystem::remove(place);
        }
    }
}

TEST_F(AccountSessionTest, AMarkerThatCannotBeTestedIsAFailure) {
    // With a regular file where the folder belongs, std::filesystem::exists would report the
    // marker as simply absent. The load must not take that for "not signed out" and go on to the
    // store.
    std::ofstream(home.path() / kRegister) << "not a folder";
    EXPECT_EQ(load().error, kMarkerNotCheckedText);
}

TEST_F(AccountSessionTest, DamagedEntriesLoadAsInvalidAndStayAsTheyWere) {
    const std::string valid = session().dump();
    // In order: not JSON, a second value after the record, a missing closing brace, an unknown
    // key, a repeated key, an unsupported version and an empty token.
    for (const std::string& stored : std::vector<std::string>{
             "not json", valid + " {}", valid.substr(0, valid.size() - 1),
          R"({"version":1,"refreshToken":"r","deviceId":"d","destination":null,"accessToken":"a"})",
          R"({"version":1,"refreshToken":"r","refreshToken":"s","deviceId":"d","destination":null})",
          R"({"version":2,"refreshToken":"r","deviceId":"d","destination":null})",
          R"({"version":1,"refreshToken":"","deviceId":"d","destination":null})"}) {
        testing::plant_secret(kService, kUser, stored);
        EXPECT_EQ(load().error, kSessionRecordInvalidText) << stored;
        // A load only reports the damage; it neither deletes nor rewrites the entry.
        EXPECT_EQ(testing::look_up_secret(kService, kUser), stored);
    }
    // Without `destination` the stored record still reads, as none.
    testing::plant_secret(kService, kUser, R"({"version":1,"refreshToken":"r","deviceId":"d"})");
    // The reply writes `destination` as null even though the stored text lacks the key.
    EXPECT_EQ(load().value, (Json{{"version", 1}, {"refreshToken", "r"}, {"deviceId", "d"}, {"destination", nullptr}}));
}

TEST_F(AccountSessionTest, RecordRulesOnSave) {
    std::string two_byte;
    // The token limit counts UTF-8 bytes. This text would pass a limit of 4,096 characters but not
    // one of 4,096 bytes.
    for (int i = 0; i < 2'100; ++i) two_byte += "\u00e9";
    struct Case {
        Json record;
        bool accepted;
    };
    // The sizes sit on both sides of the limits: 4,096 and 4,097 bytes for the token, 201 for a
    // device id that may have 200. U+0085 is a C1 control written as two bytes, so a check of
    // single bytes below 0x20 would miss it; DEL is refused as well.
    const std::vector<Case> cases = {
        {session(std::string(4'096, 'a')), true},
        {session(std::string(4'097, 'a')), false},
        {session(two_byte), false},  // 2,100 characters, 4,200 bytes
        {session("r", nullptr), true},
        {session("tab\there"), false},
        {session("next\u0085line"), false},
        {session("del\u007f"), false},
        {Json{{"version", 2}, {"refreshToken", "r"}, {"deviceId", "d"}}, false},
        {Json{{"version", 1}, {"refreshToken", "r"}, {"deviceId", std::string(201, 'd')}}, false},
        {session("r", Json{{"userId", ""}, {"tenantId", "t"}, {"tenantDocumentId", "t"}, {"branchId", "b"},
                           {"registerId", "r"}}),
         false},
    };
    for (const auto& c : cases) {
        // An accepted row leaves an entry behind, which would break the check that a refused row
        // stored nothing.
        testing::clear_secret(kService, kUser);
        const auto saved = save(c.record);
        EXPECT_EQ(saved.ok, c.accepted) << c.record.dump().substr(0, 80) << " " << saved.error;
        if (!c.accepted) {
            EXPECT_EQ(saved.error, kSessionRecordInvalidText);
            EXPECT_EQ(testing::look_up_secret(kService, kUser), std::nullopt);
        }
    }
}

TEST_F(AccountSessionTest, UnknownKeysAreArgumentErrors) {
    auto extra = session();
    extra["accessToken"] = "a";
    auto nested = session();
    nested["destination"]["role"] = "admin";
    for (const auto& record : {extra, nested}) {
        const auto saved = save(record);
        // Unknown keys, at the top or inside `destination`, are refused while the argument is
        // read, so the answer names the argument and is not the record text.
        EXPECT_TRUE(saved.error.starts_with("invalid args `session` for command `save_account_session`")) << saved.error;
    }
    // 300 does not fit the 8-bit version field and fails as an argument. Version 2 fits, is read,
    // and then fails validation with the record text, as in the table above.
    EXPECT_TRUE(save(Json{{"version", 300}, {"refreshToken", "r"}, {"deviceId", "d"}}).error.starts_with("invalid args"));
    EXPECT_EQ(testing::look_up_secret(kService, kUser), std::nullopt);
}

std::string line(int id, const std::string& command, const Json& args) {
    return Json{{"id", id}, {"cmd", command}, {"args", args}}.dump() + "\n";
}

// Each run is a new process, so only the keyring and the shared data folder carry the session from
// one to the next. Without the fixture, the test clears the entry itself.
TEST(AccountSessionHost, TheRegisterKeepsItsSessionAcrossARestartAndTheTerminalHasNone) {
    testing::clear_secret(kService, kUser);
    testing::ScopedDataHome home;
    const auto saved = testing::run_host({"--identifier", kRegister}, line(1, "save_account_session",
                                                                            {{"session", session()}}),
                                         home.path());
    ASSERT_EQ(saved.exit_code, 0) << saved.error_output;
    ASSERT_EQ(saved.lines.size(), 1u);
    EXPECT_EQ(saved.lines[0], (Json{{"id", 1}, {"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(Json::parse(*testing::look_up_secret(kService, kUser)), session());

    const auto loaded = testing::run_host({"--identifier", kRegister}, line(2, "load_account_session", Json::object()),
                                          home.path());
    ASSERT_EQ(loaded.lines.size(), 1u);
    EXPECT_EQ(loaded.lines[0], (Json{{"id", 2}, {"ok", true}, {"value", session()}}));

    const auto terminal = testing::run_host(
        {"--identifier", kTerminal},
        line(3, "load_account_session", Json::object()) + line(4, "clear_account_session", Json::object()) +
            line(5, "save_account_session", {{"session", session()}}),
        home.path());
    ASSERT_EQ(terminal.lines.size(), 3u);
    for (const auto& reply : terminal.lines) EXPECT_EQ(reply["error"], kCommandNotAvailableText);
    // The terminal's clear was refused too, so the register's entry must have survived it.
    EXPECT_TRUE(testing::look_up_secret(kService, kUser));

    const auto cleared = testing::run_host({"--identifier", kRegister},
                                           line(6, "clear_account_session", Json::object()), home.path());
    ASSERT_EQ(cleared.lines.size(), 1u);
    EXPECT_EQ(cleared.lines[0]["ok"], true);
    EXPECT_EQ(testing::look_up_secret(kService, kUser), std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(home.path() / kRegister / kSignedOutMarkerName));
}

}  // namespace
}  // namespace orvix
