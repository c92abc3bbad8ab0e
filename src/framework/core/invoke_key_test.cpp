/*
 * Checks a generated key's length and alphabet, that two keys differ, and that matches accepts
 * only the exact text.
 */
#include "framework/core/invoke_key.hpp"

#include <gtest/gtest.h>

namespace framework {
namespace {

TEST(InvokeKey, IsThirtyTwoRandomBytesAndMatchesOnlyItself) {
    auto first = InvokeKey::generate();
    auto second = InvokeKey::generate();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->text().size(), 2 * InvokeKey::kBytes);
    EXPECT_EQ(first->text().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first->text(), second->text());
    EXPECT_TRUE(first->matches(first->text()));
    EXPECT_FALSE(first->matches(second->text()));
    // One digit short, and then empty: both fail on length before a byte is compared.
    EXPECT_FALSE(first->matches(first->text().substr(1)));
    EXPECT_FALSE(first->matches(""));
}

}  // namespace
}  // namespace framework
