/*
 * Feeds validate_service_url the paths of a shared JSON table and compares the URL or error text
 * with the entry.
 */
#include "remote/service_url.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "framework/core/json.hpp"

namespace orvix {
namespace {

// The same table runs on the page and against the URL standard's parser.
TEST(ServiceUrl, SharedPathTable) {
    std::ifstream file(QUOLVANE_SERVICE_PATH_CASES);
    ASSERT_TRUE(file) << QUOLVANE_SERVICE_PATH_CASES;
    const auto cases = framework::Json::parse(file);
    // A table that lost its entries would otherwise pass without checking anything.
    ASSERT_GT(cases.size(), 30u);
    for (const auto& entry : cases) {
        const auto path = entry["path"].get<std::string>();
        SCOPED_TRACE(path);
        const auto url = validate_service_url(path);
        if (entry.contains("error")) {
            ASSERT_FALSE(url);
            EXPECT_EQ(url.error(), entry["error"].get<std::string>());
        } else {
            ASSERT_TRUE(url) << url.error();
            // The table stores results without the origin, which is a build setting, so it is
            // added here.
            EXPECT_EQ(*url, std::string(kServiceOrigin) + entry["result"].get<std::string>());
        }
    }
}

}  // namespace
}  // namespace orvix
