#include "lib/ascii.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvix {
namespace {

TEST(Ascii, FoldsOnlyAsciiLetters) {
    EXPECT_EQ(ascii_lower("Content-TYPE: @[`{"), "content-type: @[`{");
    // Latin-1 and UTF-8 bytes stay as they are, whatever the locale.
    EXPECT_EQ(ascii_lower("X-DEV\xC4\xB0" "CE \xC0"), "x-dev\xC4\xB0" "ce \xC0");
    EXPECT_EQ(to_ascii_upper('z'), 'Z');
    EXPECT_EQ(to_ascii_upper('{'), '{');
    EXPECT_EQ(to_ascii_upper('\xE0'), '\xE0');
}

TEST(Ascii, ComparesIgnoringCase) {
    const struct {
        std::string text;
        std::string other;
        bool equal;
        bool starts;  // `text` begins with `other`
    } cases[] = {
        {"Accept", "accept", true, true},
        {"CONTENT-LENGTH: 5", "content-length:", false, true},
        {"usb\\VID_0416", "USB\\vid_0416", true, true},
        {"", "", true, true},
        {"acc", "accept", false, false},
        {"x-device-id", "x-devİce-id", false, false},  // no other script folds onto ASCII
        {"\xC0", "\xE0", false, false},                 // Latin-1 À and à stay apart
        {"[", "{", false, false},                       // 0x5B and 0x7B are no letters
        {"@", "`", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " | " + c.other);
        EXPECT_EQ(equals_ascii_nocase(c.text, c.other), c.equal);
        EXPECT_EQ(equals_ascii_nocase(c.other, c.text), c.equal);
        EXPECT_EQ(starts_with_ascii_nocase(c.text, c.other), c.starts);
    }
}

TEST(Ascii, CharacterClassesEndAtTheirBounds) {
    const struct {
        char c;
        bool letter;
        bool alnum;
        bool hex;
    } cases[] = {
        {'A', true, true, true},    {'Z', true, true, false},   {'a', true, true, true},
        {'z', true, true, false},   {'F', true, true, true},    {'g', true, true, false},
        {'0', false, true, true},   {'9', false, true, true},   {'/', false, false, false},
        {':', false, false, false}, {'@', false, false, false}, {'[', false, false, false},
        {'`', false, false, false}, {'{', false, false, false}, {'_', false, false, false},
        {'\xC1', false, false, false},  // a letter in Latin-1, not in ASCII
        {'\xB2', false, false, false},  // a digit in Latin-1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c.c)));
        EXPECT_EQ(is_ascii_letter(c.c), c.letter);
        EXPECT_EQ(is_ascii_alnum(c.c), c.alnum);
        EXPECT_EQ(is_ascii_hex_digit(c.c), c.hex);
    }
}

}  // namespace
}  // namespace orvix
