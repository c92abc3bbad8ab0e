#include "lib/unicode_space.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvix {
namespace {

TEST(TrimUnicodeSpace, Cases) {
    const struct {
        std::string text;
        std::string trimmed;
    } cases[] = {
        {" 192.168.1.50 ", "192.168.1.50"},
        {"\t\n\v\f\r x \r\n", "x"},
        {"\u00A0\u2003\u3000x y\u2029\u202F\u205F\u0085", "x y"},
        {"\u1680\u2000\u200Ax\u2004\u2028", "x"},
        {"\u200Bx", "\u200Bx"},  // zero-width space is not white space
        {"   ", ""},
        {"é ", "é"},
        {"", ""},
        // Malformed bytes are never white space, even where they spell one.
        {"\xC0\xA0x", "\xC0\xA0x"},   // overlong U+0020
        {"x \x80", "x \x80"},         // a space followed by a stray continuation byte
        {"\xA0x\xC2", "\xA0x\xC2"},   // bytes of U+00A0 cut apart
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(trim_unicode_space(c.text), c.trimmed);
    }
}

}  // namespace
}  // namespace orvix
