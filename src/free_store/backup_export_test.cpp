/*
 * Runs the export command through the real command table against a temporary database and user
 * home, then checks the reply and what is left on disk. Rows are planted with direct SQL, so a
 * test can store payloads that the save path would refuse. The cases cover refusals, the exported
 * text, links in place of the folder, file modes and failing disks.
 */
#include "free_store/backup_export.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "command_table.hpp"
#include "free_store/free_state_commands.hpp"
#include "handover/handover_helpers.hpp"
#include "testing/planted_files.hpp"
#include "testing/test_support.hpp"
#include "testing/user_home.hpp"

namespace orvix {
namespace {

using framework::Json;

using testing::kRegisterIdentifier;

class BackupExport : public ::testing::Test {
protected:
    void SetUp() override {
        auto database = open_local_database(data_.path() / "zelto-demo.sqlite");
        ASSERT_TRUE(database);
        database_ = *database;
        store_ = init_offline_store(database_, read_trusted_receipt_key(framework::AppConfig{})).value();
    }

    // Looks the command up by name and runs it on the application's runtime, as a call from the
    // page would be dispatched. The log is declared outside the inner scope so that the reply
    // outlives the application.
    framework::Reply export_backup() {
        testing::ReplyLog log;
        {
            framework::Application app(testing::test_config(kRegisterIdentifier), nullptr);
            app.states().manage("authority", store_);
            const auto table = command_table();
            const auto row = std::ranges::find(table, std::string_view("export_free_backup"), &CommandRow::name);
            auto call = testing::make_call("export_free_backup", Json::object(), log.responder("export_free_backup"));
            app.runtime().spawn([&row = *row, &app, call = std::move(call)] { run_command(row, app, call); });
            // The spawned task refers to the table row and the application, so it has to finish
            // before either leaves scope.
            app.runtime().join();
        }
        const auto replies = log.replies();
        EXPECT_EQ(replies.size(), 1u);
        // An empty log has already failed the check above; the default reply avoids calling
        // front() on an empty list.
        return replies.empty() ? framework::Reply{} : replies.front();
    }
    // Replaces the single row with id 1. The payload is pasted into the SQL between single quotes,
    // so it must not contain one itself.
    void store_row(const std::string& payload) {
        auto locked = database_->lock();
        auto sql = "INSERT OR REPLACE INTO free_state VALUES(1,'k',1,'" + payload + "')";
        ASSERT_TRUE(execute_batch(locked.connection, sql.c_str()));
    }
    std::filesystem::path folder() const { return home_.downloads() / "Quolvane Zelto"; }

    testing::TempFolder data_;
    testing::ScopedUserHome home_;
    std::shared_ptr<LocalDatabase> database_;
    std::shared_ptr<OfflineStore> store_;
};

TEST_F(BackupExport, NothingToExportLeavesNoFolder) {
    EXPECT_EQ(export_backup().error, kNothingToBackUpText);
    store_row(R"({"mode":"demo"})");
    EXPECT_EQ(export_backup().error, kNotLocalRegisterText);
    store_row(R"([1])");
    EXPECT_EQ(export_backup().error, kNotLocalRegisterText);
    // Even the parent Downloads folder is absent, which shows that all three refusals came before
    // any folder was made.
    EXPECT_FALSE(std::filesystem::exists(home_.downloads()));
}

TEST_F(BackupExport, AnEnvelopeIsExportedAsThePlainWorkspaceInKeyOrder) {
    const std::string picture = "data:image/png;base64," + std::string(100, 'Q');
    // The members are deliberately out of order (mode, z, b, a, c), so the comparison below fails
    // if the export keeps the order given here.
    const std::string workspace = R"({"mode":"local","z":"ñ","b":{"image":")" + picture + R"("},"a":{"logo":")" +
                                  picture + R"("},"c":{"image":")" + picture + R"("}})";
    // The stored form holds the picture once under its hash, with null at the three places it
    // belongs and a reference for each; the export has to put all three copies back.
    store_row(R"({"format":"quolvane-zelto-local-storage","version":1,"data":{"a":{"logo":null},"b":{"image":null},"c":{"image":null},"mode":"local","z":"ñ"},"images":{")" +
              sha256_base64url(picture) + R"(":")" + picture +
              R"("},"references":[{"path":"/a/logo","hash":")" + sha256_base64url(picture) +
              R"("},{"path":"/b/image","hash":")" + sha256_base64url(picture) + R"("},{"path":"/c/image","hash":")" +
              sha256_base64url(picture) + R"("}]})");
    std::filesystem::create_directories(folder());  // an existing folder is simply used
    const auto reply = export_backup();
    ASSERT_TRUE(reply.ok) << reply.error;
    const std::filesystem::path path = reply.value.get<std::string>();
    EXPECT_EQ(path.parent_path(), folder());
    const auto name = path.filename().string();
    EXPECT_TRUE(name.starts_with("zelto-local-"));
    EXPECT_TRUE(name.ends_with(".json"));
    // The name ends with 36 characters of UUID and 5 of .json, so the UUID starts 41 characters
    // from the end.
    EXPECT_TRUE(testing::is_lower_uuid_v4(name.substr(name.size() - 41, 36)));
    EXPECT_EQ(testing::read_file(path),
              R"({"data":)" + nlohmann::json::parse(workspace).dump() + R"(,"format":"quolvane-zelto-free-backup","version":1})");
    // A second export of the same row gets a new name and leaves the first file alone.
    EXPECT_NE(export_backup().value, reply.value);
}

TEST_F(BackupExport, AFileOrALinkInPlaceOfTheFolderIsRefused) {
    store_row(R"({"mode":"local"})");
    std::filesystem::create_directories(home_.downloads());
    { std::ofstream(folder()) << "not a folder"; }
    EXPECT_EQ(export_backup().error, kBackupFolderText);
    std::filesystem::remove(folder());
    const auto elsewhere = home_.home() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    // The link leads to a real, writable directory, so a check that followed links would accept
    // it; the empty target shows nothing was written through it.
    std::filesystem::create_directory_symlink(elsewhere, folder());
    EXPECT_EQ(export_backup().error, kBackupFolderText);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST_F(BackupExport, ALinkPlantedAtTheFolderIsRefusedAndItsTargetKeptAsItWas) {
    store_row(R"({"mode":"local"})");
    std::filesystem::create_directories(home_.downloads());
    for (const auto& link : testing::kPlantedLinks) {
        SCOPED_TRACE(link.what);
        const testing::LinkTargets targets;
        std::filesystem::create_symlink((targets.*link.target)(), folder());
        EXPECT_EQ(export_backup().error, kBackupFolderText);
        EXPECT_TRUE(targets.unchanged());
        // The link is removed so that the next one can be planted at the same path.
        std::filesystem::remove(folder());
    }
}

// The backup holds the whole register: its file and the folder made for it
// are the owner's alone; a folder the user made is left as it is.
TEST_F(BackupExport, TheBackupIsTheOwnersAloneAndAnExistingFolderIsLeftAsTheUserSetIt) {
    using std::filesystem::perms;
    // With a zero umask no permission bits are masked off, so the modes checked below come from
    // the export itself.
    const testing::ScopedUmask open_umask(0);
    store_row(R"({"mode":"local"})");
    const auto made = export_backup();
    ASSERT_TRUE(made.ok) << made.error;
    EXPECT_EQ(testing::own_mode(made.value.get<std::string>()), perms::owner_read | perms::owner_write);
    EXPECT_EQ(testing::own_mode(folder()), perms::owner_all);
    std::filesystem::permissions(folder(), perms::owner_all | perms::group_all);
    ASSERT_TRUE(export_backup().ok);
    EXPECT_EQ(testing::own_mode(folder()), perms::owner_all | perms::group_all);
}

TEST_F(BackupExport, AFullOrReadOnlyDiskAnswersTheFailureAndLeavesNoFile) {
    // The 200,000 bytes of notes cannot fit on a disk of 65,536 bytes, so the file can be created
    // but not completed.
    store_row(R"({"mode":"local","notes":")" + std::string(200'000, 'n') + R"("})");
    testing::SmallFileSystem disk(home_.downloads(), 64 * 1024);
    ASSERT_TRUE(disk.mounted());
    EXPECT_EQ(export_backup().error, kBackupIncompleteText);
    ASSERT_TRUE(std::filesystem::is_directory(folder()));
    // The partly written file has to be gone after the failure.
    EXPECT_TRUE(std::filesystem::is_empty(folder()));
    // The folder already exists from the first attempt, so this export gets past opening it and
    // fails when creating the file.
    disk.make_read_only();
    EXPECT_EQ(export_backup().error, kBackupCreateText);
    EXPECT_TRUE(std::filesystem::is_empty(folder()));
}

TEST_F(BackupExport, ADamagedRowIsReported) {
    // Text that is not JSON already fails while the row is being decoded, so the storage layer's
    // message is answered and not the export's own.
    store_row("not json");
    EXPECT_EQ(export_backup().error, "El almacenamiento local está dañado. Conserva la base original para recuperación.");
}

}  // namespace
}  // namespace orvix
