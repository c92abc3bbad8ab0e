/*
 * Checks the path rule against a table of accepted and refused paths, and the dot segment search
 * by itself.
 */
#include "lib/service_path.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvix {
namespace {

// Each refused path breaks a single rule, so dropping one check from the function makes at least
// one row fail.
TEST(ServicePathRule, EachStepRefusesOnItsOwn) {
    const struct {
        std::string path;
        bool follows;
    } cases[] = {
        {"/api/mobile/", true},
        {"/api/mobile/pos/products?next=../x", true},  // dots after the query are data
        {"/api/mobile/a%20b%2Fc?", false},
        {"/api/mobile/%2E%2E/admin", false},
        {"/api/mobile/a%5Cb", false},
        {"/api/mobile/a%5cb", false},
        {"/api/mobile/a\\b", false},
        {"/api/mobile/a#b", false},
        {"/api/mobile/a\x7f", false},
        {"/api/mobile/a\xC2\x9B", false},  // U+009B
        {"/api/mobile/./x", false},
        {"/api/mobiles", false},
        {"/API/mobile/x", false},  // the prefix keeps its case
        {"/api/orvix/pos/x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(follows_service_path_rule(c.path, "/api/mobile/"), c.follows);
    }
}

TEST(ServicePathRule, DotSegmentsOnlyBeforeTheQuery) {
    EXPECT_TRUE(has_dot_segment("/api/mobile/./x"));
    EXPECT_TRUE(has_dot_segment("/api/mobile/.."));
    EXPECT_TRUE(has_dot_segment("/api/mobile/..?a"));
    EXPECT_FALSE(has_dot_segment("/api/mobile/x?../.."));
    // Segments are compared whole: "..." and "..c" begin with two dots and "a.b" contains one, yet
    // none equals "." or "..".
    EXPECT_FALSE(has_dot_segment("/api/mobile/.../a.b/..c"));
}

}  // namespace
}  // namespace orvix
