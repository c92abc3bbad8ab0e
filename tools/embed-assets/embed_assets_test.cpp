// The asset table of this build against the page build it was made from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "framework/core/asset_table.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPolicy = "default-src 'self'";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Kept apart from the generator's own list, so a wrong type there shows up as a mismatch.
// Extensions not listed here skip the type check.
const std::map<std::string, std::string> kTypes = {
    {".html", "text/html"}, {".js", "text/javascript"}, {".mjs", "text/javascript"}, {".css", "text/css"},
    {".woff2", "font/woff2"}, {".svg", "image/svg+xml"}, {".png", "image/png"}, {".webp", "image/webp"},
};

// Goes from the folder to the table, so it catches files that are missing or altered, but not
// extra entries in the table.
TEST(PageAssets, EveryFileOfThePageBuildDecompressesToItsExactBytes) {
    const framework::AssetTable table(framework::embedded_page_assets(), std::string(kPolicy));
    std::size_t files = 0;
    for (const auto& item : fs::recursive_directory_iterator(QUOLVANE_PAGE_DIR)) {
        if (!item.is_regular_file()) continue;
        ++files;
        // Builds the key as the generator does for a folder given without a prefix.
        const auto key = "/" + item.path().lexically_relative(QUOLVANE_PAGE_DIR).generic_string();
        const auto response = table.serve(key);
        ASSERT_EQ(response.status, 200) << key;
        EXPECT_EQ(response.body, read_file(item.path())) << key;
        const auto type = kTypes.find(item.path().extension().string());
        if (type != kTypes.end()) {
            EXPECT_EQ(response.content_type, type->second) << key;
        }
        // Compares two truths: an HTML response must carry the policy, and any other type must
        // leave it empty.
        EXPECT_EQ(response.content_security_policy.empty(), response.content_type != "text/html") << key;
    }
    // An empty page folder would skip the loop and pass without checking anything.
    EXPECT_GT(files, 0u);
    EXPECT_NE(table.find("/index.html"), nullptr);
}

TEST(PageAssets, UnknownPathsAreNotFound) {
    const framework::AssetTable table(framework::embedded_page_assets(), std::string(kPolicy));
    // Lookup is by exact key: no default page, no case folding, no resolving of dots, and no
    // removal of a query or trailing slash.
    for (const auto* path : {"", "/", "/nothing.js", "index.html", "/index.html/", "/INDEX.HTML", "/../index.html",
                             "/index.html?x=1"}) {
        const auto response = table.serve(path);
        EXPECT_EQ(response.status, 404) << path;
        EXPECT_TRUE(response.content_security_policy.empty());
    }
}

TEST(PageAssets, ADamagedStreamIsRefusedNotServed) {
    // The stated plain size is 10, and "not brotli" is also 10 characters long, so comparing those
    // two lengths would not reveal the damage. The key exists, hence a 500 and not a 404.
    const framework::EmbeddedAsset damaged[] = {{"/a.js", "text/javascript", 10, "not brotli"}};
    const framework::AssetTable table(damaged, "");
    EXPECT_EQ(table.serve("/a.js").status, 500);
}

}  // namespace
