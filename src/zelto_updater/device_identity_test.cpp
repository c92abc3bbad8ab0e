/*
 * Runs obtain_device_identity() against real files in temporary folders. The tests cover the first
 * call that creates the file, later calls that must return the same id, files that must be refused
 * and left untouched, and a folder that doesn't exist.
 */
#include "zelto_updater/device_identity.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "testing/test_support.hpp"

namespace orvix {
namespace {

TEST(DeviceIdentity, IsMadeOnceAndKeptAfterwards) {
    testing::TempFolder folder;
    const auto path = folder.path() / "orvix-updater-device.json";
    const auto first = obtain_device_identity(path);
    ASSERT_TRUE(first);
    EXPECT_TRUE(testing::is_lower_uuid_v4(*first)) << *first;
    EXPECT_EQ(testing::read_file(path), R"({"version":1,"deviceId":")" + *first + R"("})");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mode is compared exactly, so the file is open to its owner alone whatever the umask of
    // the test run.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Nothing but the file is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);

    EXPECT_EQ(obtain_device_identity(path), *first);
    EXPECT_EQ(testing::read_file(path), R"({"version":1,"deviceId":")" + *first + R"("})");
    EXPECT_NE(new_uuid_v4(), new_uuid_v4());
}

// Every case is asked twice and the file is compared afterwards, since a refused file must not be
// repaired or replaced by a new identity on the second call.
TEST(DeviceIdentity, AnUnusableFileFailsEveryTime) {
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // The record with a 36-character id takes 63 bytes, so 450 spaces bring it to 513, one above
    // the limit. Its JSON is otherwise valid, which leaves the size as the only reason to refuse
    // it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"version 2", R"({"version":2,"deviceId":")" + id + R"("})"},
        {"a version 1 UUID", R"({"version":1,"deviceId":"0f8fad5b-d9cb-169f-a165-70867728950e"})"},
        {"not a UUID", R"({"version":1,"deviceId":"equipo"})"},
        {"an extra member", R"({"version":1,"deviceId":")" + id + R"(","x":1})"},
        {"a repeated member", R"({"version":1,"deviceId":")" + id + R"(","deviceId":")" + id + R"("})"},
        {"513 bytes", R"({"version":1,"deviceId":")" + id + R"("})" + std::string(513 - 63, ' ')},
        {"not JSON", "{"},
    };
    for (const auto& [name, text] : cases) {
        testing::TempFolder folder;
        const auto path = folder.path() / "orvix-updater-device.json";
        std::ofstream(path, std::ios::binary) << text;
        EXPECT_EQ(obtain_device_identity(path), std::unexpected(std::string(kIdentityText))) << name;
        EXPECT_EQ(obtain_device_identity(path), std::unexpected(std::string(kIdentityText))) << name;
        EXPECT_EQ(testing::read_file(path), text) << name;
    }
    testing::TempFolder folder;
    const auto path = folder.path() / "orvix-updater-device.json";
    // With 449 spaces the file is exactly 512 bytes and is accepted. The stream is a temporary
    // that closes at the end of the statement, so the text is on disk before it is read.
    std::ofstream(path) << R"({"version":1,"deviceId":")" + id + R"("})" + std::string(512 - 63, ' ');
    EXPECT_EQ(obtain_device_identity(path), id);
}

TEST(DeviceIdentity, AFolderThatCannotBeWrittenFails) {
    testing::TempFolder folder;
    EXPECT_EQ(obtain_device_identity(folder.path() / "missing" / "orvix-updater-device.json"),
              std::unexpected(std::string(kIdentityText)));
}

}  // namespace
}  // namespace orvix
