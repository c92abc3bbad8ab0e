#include "remote/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvix {
namespace {

TEST(Utf8, WellFormedText) {
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},
        {"Caja 1 · café ñ 😀", true},
        {"\xC3", false},                  // cut short
        {"\xC0\xAF", false},              // overlong "/"
        {"\xED\xA0\x80", false},          // a surrogate
        {"\xF4\x90\x80\x80", false},      // above U+10FFFF
        {"\xFF", false},
        {"a\x80z", false},                // stray continuation byte
        {std::string("a\0b", 3), true},   // NUL is valid UTF-8 (refused elsewhere as a control character)
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
    }
}

TEST(Utf8, ControlCharactersAndCodePoints) {
    EXPECT_TRUE(has_control_character("a\tb"));
    EXPECT_TRUE(has_control_character("a\x7f"));
    EXPECT_TRUE(has_control_character("a\xC2\x85"));   // U+0085
    EXPECT_TRUE(has_control_character("\xC2\x9F"));    // U+009F
    EXPECT_FALSE(has_control_character("\xC2\xA0"));   // no-break space
    EXPECT_FALSE(has_control_character("Jalapeño"));
    EXPECT_EQ(code_point_count("Jalapeño 😀"), 10u);
}

}  // namespace
}  // namespace orvix
