#include "platform/user_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/planted_files.hpp"
#include "testing/test_support.hpp"

namespace orvix {
namespace {

// A name already taken, by a link planted there or by a file, is never
// replaced or written through: the new file is not made, and nothing of it
// stays behind under any other name either.
TEST(NewUserFile, ANameTakenByALinkOrAFileIsNeverWrittenThrough) {
    testing::TempFolder place;
    const auto folder = open_user_folder(place.path() / "Quolvane Zelto");
    ASSERT_TRUE(folder) << folder.error();
    for (const auto& link : testing::kPlantedLinks) {
        SCOPED_TRACE(link.what);
        const testing::LinkTargets targets;
        std::filesystem::create_symlink((targets.*link.target)(), place.path() / "Quolvane Zelto" / "doc.csv");
        EXPECT_EQ(write_new_file(folder->get(), "doc.csv", "new bytes"), std::unexpected(NewFileFailure::create));
        EXPECT_TRUE(targets.unchanged());
        std::filesystem::remove(place.path() / "Quolvane Zelto" / "doc.csv");
    }
    ASSERT_TRUE(write_new_file(folder->get(), "doc.csv", "first"));
    EXPECT_EQ(write_new_file(folder->get(), "doc.csv", "second"), std::unexpected(NewFileFailure::create));
    EXPECT_EQ(testing::read_file(place.path() / "Quolvane Zelto" / "doc.csv"), "first");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(place.path() / "Quolvane Zelto"), {}), 1);
}

}  // namespace
}  // namespace orvix
