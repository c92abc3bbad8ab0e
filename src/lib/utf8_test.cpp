#include "lib/utf8.hpp"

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

TEST(Utf8, DecodesTheFirstSequenceOnly) {
    const struct {
        std::string text;
        char32_t value;
        std::size_t length;  // 0 when nothing decodes
    } cases[] = {
        {"a", U'a', 1},
        {"éx", 0xE9, 2},
        {"€", 0x20AC, 3},
        {"😀!", 0x1F600, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"", 0, 0},
        {"\xE2\x82", 0, 0},          // cut short
        {"\xE0\x80\xA0", 0, 0},     // overlong U+0020
        {"\xED\xBF\xBF", 0, 0},     // a surrogate
        {"\x80", 0, 0},               // a continuation byte cannot lead
        {"\xC3x", 0, 0},              // lead byte without its continuation
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto decoded = decode_utf8(c.text);
        ASSERT_EQ(decoded.has_value(), c.length != 0);
        if (decoded) {
            EXPECT_EQ(decoded->value, c.value);
            EXPECT_EQ(decoded->length, c.length);
        }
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
