/*
 * Holds parse_json to the reference, Json::parse, by giving both the same text and accepting only
 * two refusals or two identical values. same_as_reference makes that comparison and most tests
 * feed it: fixed edge cases, objects with repeated keys, strings with a stop at each position, a
 * document of a million bytes, and texts from a seeded TextGenerator with mutations of them. The
 * nesting limit is not set for the reference, so its test states the expected outcomes itself.
 */
#include "framework/core/fast_json.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace framework {
namespace {

// Deep enough for every text here; the limit itself has its own test.
constexpr std::size_t kDepth = 64;

// Same kinds all the way down, doubles bit for bit (so -0.0 is not 0.0),
// members in the same order.
bool identical(const Json& a, const Json& b) {
    // Must come first: the library's == converts between number kinds, so the integer 1 would
    // equal the double 1.0 and a wrong kind would go unnoticed.
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Json::value_t::number_float:
            return std::bit_cast<std::uint64_t>(a.get<double>()) == std::bit_cast<std::uint64_t>(b.get<double>());
        case Json::value_t::array:
        case Json::value_t::object: {
            // The loop tests only x against its end, so unequal sizes have to be ruled out before
            // y is advanced alongside it.
            if (a.size() != b.size()) return false;
            for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
                // key() throws on an array's iterator, hence the is_object() test ahead of it.
                // Pairing by position is what makes member order count.
                if (a.is_object() && x.key() != y.key()) return false;
                if (!identical(*x, *y)) return false;
            }
            return true;
        }
        default:
            return a == b;
    }
}

// Makes a text fit for a failure message: at most 200 bytes of it, with bytes outside printable
// ASCII as hex, so C3 A9 comes out as <C3><A9>.
std::string printable(const std::string& text) {
    constexpr std::size_t kShown = 200;
    std::string shown;
    for (const char c : text.substr(0, kShown)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            shown += "<";
            shown += kHex[byte >> 4];
            shown += kHex[byte & 0xF];
            shown += ">";
        } else {
            shown += c;
        }
    }
    return text.size() > kShown ? shown + "..." : shown;
}

// Either both refuse the text, or both build the same value.
::testing::AssertionResult same_as_reference(const std::string& text) {
    const Json reference = Json::parse(text, nullptr, false);
    const auto fast = parse_json(text, kDepth);
    if (reference.is_discarded() || !fast.has_value()) {
        // Only not_json counts as agreeing with the reference; a too_deep answer fails the check
        // even when both refuse.
        if (reference.is_discarded() && !fast.has_value() && fast.error() == JsonRefusal::not_json) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << (reference.is_discarded() ? "only the reference refuses " : "")
                                             << (fast.has_value() ? "" : "the fast parser refuses ") << printable(text);
    }
    if (!identical(*fast, reference) || fast->dump() != reference.dump()) {
        return ::testing::AssertionFailure() << printable(text) << "\n fast:      " << fast->dump()
                                             << "\n reference: " << reference.dump();
    }
    return ::testing::AssertionSuccess();
}

// Texts with a zero byte are built with an explicit length, since a bare literal would end at that
// byte. Some literals are split before a digit because a hex escape takes every hex digit after
// it: \xA0 followed directly by 1 would be read as one escape.
TEST(FastJson, MatchesTheReferenceOnTrickyTexts) {
    // Some numbers sit right at a boundary: 18446744073709551615 is the largest unsigned 64-bit
    // integer, so 18446744073709551616 has to become a double. 9007199254740993.0 is 2^53 + 1,
    // halfway between two doubles, and rounds to the even one, 9007199254740992.
    const std::vector<std::string> cases = {
        // Whitespace, literals, the end of the text.
        "", " ", "null", " \t\r\n true \n", "\f1", "\v1", "1\f", "\xC2\xA0" "1", "false", "nul", "truex", "True",
        "nulll", "[true,false,null]", "1 2", std::string("1\0", 2), std::string("[1]\0garbage", 11),
        std::string("\0", 1), std::string(" \0 1", 4), std::string("[1\0]", 4), std::string("\"a\0\"", 4),
        // Byte order mark: skipped once, and only at the very start.
        "\xEF\xBB\xBF" "1", "\xEF\xBB\xBF", "\xEF\xBB" "1", "\xEF" "1", " \xEF\xBB\xBF" "1",
        "\xEF\xBB\xBF\xEF\xBB\xBF" "1", "\xEF\xBB\xBF \"x\"",
        // Numbers: grammar.
        "0", "-0", "01", "-01", "00", "+1", ".5", "1.", "1.e5", "-", "-a", "--1", "1e", "1e+", "1E-", "1e5", "1E+5",
        "1e-05", "0e0", "-0.0", "0.0e-0", "1.5.3", "1e5e5", "0x10", "1_000", "[1,-]", "[-0.0,0.0,-0]", "Infinity",
        "NaN", "-Infinity", "[01]", "{\"a\":01}",
        // Numbers: where integers stop fitting, and where doubles round.
        "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
        "18446744073709551615", "18446744073709551616", "-18446744073709551616", "99999999999999999999999",
        "100000000000000000000000000000000000000000000000000000000000000000", "1.7976931348623157e308",
        "1.7976931348623158e308", "1.7976931348623159e308", "-1.7976931348623159e308", "1e308", "1e309", "-1e400",
        "4.9406564584124654e-324", "2.4703282292062327e-324", "2.4703282292062328e-324", "1e-400", "-1e-400",
        "0.0000000000000000000000000000000000000001e-300", "-0.00000000000000000000000000000001e-310",
        "10000000000000000000000000000000000000000000e270", "1e99999999999999999999999999999",
        "1e-99999999999999999999",
        "2.2250738585072011e-308", "2.2250738585072012e-308", "0.1", "0.30000000000000004", "9007199254740993",
        "9007199254740993.0", "1.00000000000000011102230246251565404236316680908203125",
        "1.00000000000000011102230246251565404236316680908203124", "123456789012345678901234567890e-10",
        // Strings: escapes.
        R"("")", R"("\"\\\/\b\f\n\r\t")", R"("\a")", R"("\x41")", R"("\')", R"("\u0041\u00e9\u20AC\uFFFF")",
        R"("\u0000")", R"("\u12")", R"("\u12G4")", R"("\U0041")", R"("\uD834\uDD1E")", R"("\ud834\udd1e")",
        R"("\uD834")", R"("\uD834x")", R"("\uD834\n")", R"("\uD834\u0041")", R"("\uD834\uD834")", R"("\uDD1E")",
        R"("\uDD1E\uD834")", R"("\uDBFF\uDFFF")", R"("\uD800\uDC00")", R"("\uD834\uDD1")", R"("\uD834\)",
        R"("\uD834\u)", R"("\)", R"("\u)", "\"abc", "\"abc\\\"", R"("a\"b)",
        // Strings: control characters are refused raw, DEL is not.
        "\"\x01\"", "\"\x1F\"", "\"\t\"", "\"\n\"", "\"\x7F\"", "\"\x20\"",
        // Strings: UTF-8, at the edges of each well-formed range.
        "\"\xC2\x80\"", "\"\xDF\xBF\"", "\"\xC0\x80\"", "\"\xC1\xBF\"", "\"\xC2\"", "\"\xC2\x7F\"", "\"\xC2\xC0\"",
        "\"\xE0\xA0\x80\"", "\"\xE0\x9F\xBF\"", "\"\xE1\x80\x80\"", "\"\xEC\xBF\xBF\"", "\"\xED\x9F\xBF\"",
        "\"\xED\xA0\x80\"", "\"\xEE\x80\x80\"", "\"\xEF\xBF\xBF\"", "\"\xE2\x82\"", "\"\xE2\x82\xAC\"",
        "\"\xF0\x90\x80\x80\"", "\"\xF0\x8F\xBF\xBF\"", "\"\xF1\x80\x80\x80\"", "\"\xF3\xBF\xBF\xBF\"",
        "\"\xF4\x8F\xBF\xBF\"", "\"\xF4\x90\x80\x80\"", "\"\xF5\x80\x80\x80\"", "\"\xFF\"", "\"\x80\"", "\"\xBF\"",
        "\"\xF0\x9F\x98\"", "\"\xF0\x9F\x98\x80\"", "\"\xE2\x82\xAC", "\"\xF0\x9F", "\xC3\xA9",
        // Structure.
        "[", "]", "[]", "[ ]", "[,]", "[1,]", "[,1]", "[1 2]", "[1,,2]", "[[]]", "[[],[[]]]", "[1]]", "[[1]", "{",
        "}", "{}", "{ }", "{,}", R"({"a"})", R"({"a":})", R"({"a" 1})", R"({"a":1,})", R"({,"a":1})",
        R"({"a":1 "b":2})", R"({a:1})", R"({'a':1})", R"({1:1})", R"({null:1})", R"({"a":1}})", R"({"a":[1,{"b":[]}]})",
        R"({"a" : 1 , "b" : [ ] })", "[\"a\":1]", "{\"a\",1}", "[1]x", "{} {}",
        // Repeated keys: the first place keeps the last value, whatever its kind.
        R"({"a":1,"b":2,"a":3})", R"({"a":{"x":1},"a":[2]})", R"({"a":1,"\u0061":2})", R"({"":1,"":2})",
        R"({"a":{"a":1,"a":2},"a":{"b":3}})", R"({"b":1,"a":2,"b":3,"a":4,"c":5})",
        R"([{"k":1,"k":1},{"k":2}])",
    };
    for (const auto& text : cases) EXPECT_TRUE(same_as_reference(text));
}

TEST(FastJson, RepeatedKeysInLargeObjectsMatchTheReference) {
    // Past the size where members are found through an index, repeats of
    // early and late keys, and keys that differ only after a shared prefix.
    for (const std::size_t members : {15, 16, 17, 40, 300}) {
        std::string text = "{";
        for (std::size_t i = 0; i < members; ++i) {
            text += "\"key" + std::to_string(i % 37) + "\":" + std::to_string(i) + ",";
        }
        // key0 is a repeat for every size, and turns a number into a string. The other key is a
        // repeat at 15, 16 and 17 members but new at 40 and 300, since the loop makes no key past
        // key36.
        text += "\"key0\":\"last\",\"key" + std::to_string(members - 1) + "\":[true]}";
        EXPECT_TRUE(same_as_reference(text));
    }
}

TEST(FastJson, StopsAtEveryByteOfAWordInAString) {
    // The scan takes eight bytes at a time: each stop is tried at every place
    // in a word and in the bytes left after the last whole word.
    const std::vector<std::string> stops = {"\\\"", "\\n", "\\u00e9", "\x1F", "\x7F", "\xC3\xA9", "\xF0\x9F\x98\x80",
                                            "\x80", "\xC3", "\"", std::string(1, '\0')};
    for (const auto& stop : stops) {
        for (std::size_t before = 0; before < 18; ++before) {
            // Padding is 17 bytes in all, two words and one byte over, so moving the stop from 0
            // to 17 puts it at each offset in a word. For before = 8 the string is eight x, the
            // stop, nine y.
            const std::string text =
                "[\"" + std::string(before, 'x') + stop + std::string(17 - before, 'y') + "\"]";
            EXPECT_TRUE(same_as_reference(text));
        }
    }
}

TEST(FastJson, LargeCommandWithAnEscapedDocumentMatchesTheReference) {
    // The shape of a saved page document: a JSON text inside a string.
    std::string document = "{\"revision\":3,\"lines\":[";
    for (int i = 0; document.size() < 1'000'000; ++i) {
        if (i > 0) document += ",";
        document += "{\"name\":\"Caf\xC3\xA9 con leche \\u00f1 \xF0\x9F\x98\x80\",\"cents\":" + std::to_string(i * 37) +
                    ",\"note\":\"l\xC3\xADnea\\n" + std::to_string(i) + "\"}";
    }
    document += "]}";
    // dump() turns the document into a JSON string: each quote gains a backslash and each
    // backslash is doubled, so the parser meets many escapes between short runs. Non-ASCII
    // characters stay raw.
    const std::string message = R"({"key":"k","command":"save_scoped_state","args":{"key":"k","payload":)" +
                                Json(document).dump() + R"(,"expectedRevision":3}})";
    EXPECT_TRUE(same_as_reference(message));
    const auto parsed = parse_json(message, kDepth);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ((*parsed)["args"]["payload"].get<std::string>(), document);
}

TEST(FastJson, RefusesNestingPastTheLimitWhereItIsReached) {
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The limit is inclusive: 64 open arrays pass and the 65th is refused below.
    EXPECT_TRUE(parse_json(nested(kDepth), kDepth).has_value());
    // Brackets inside strings and keys are not nesting.
    EXPECT_TRUE(parse_json(std::string(kDepth - 1, '[') + R"({"[[{":"]]}{["})" + std::string(kDepth - 1, ']'), kDepth)
                    .has_value());

    // The million brackets have to be refused at the 65th, not after a million nested calls. In
    // the last two texts a syntax error, the double comma or the stray brace, comes before the
    // bracket that would be the 65th, so not_json is reported.
    const struct {
        std::string text;
        JsonRefusal refusal;
    } cases[] = {
        {nested(kDepth + 1), JsonRefusal::too_deep},
        {std::string(kDepth, '[') + "{}" + std::string(kDepth, ']'), JsonRefusal::too_deep},
        {std::string(1'000'000, '['), JsonRefusal::too_deep},
        // The first fault met is the one reported.
        {std::string(kDepth, '[') + "1,,[" + std::string(kDepth, ']'), JsonRefusal::not_json},
        {std::string(kDepth / 2, '[') + "}" + std::string(kDepth, '['), JsonRefusal::not_json},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_json(c.text, kDepth);
        // error() may be read only when no value is held, so a failure here has to end the test.
        // The text is cut because one case is a million bytes long.
        ASSERT_FALSE(parsed.has_value()) << c.text.substr(0, 80);
        EXPECT_EQ(parsed.error(), c.refusal) << c.text.substr(0, 80);
    }
}

// Random JSON texts of every shape, most of them valid, with the strings and
// numbers where the two parsers could part ways.
class TextGenerator {
public:
    explicit TextGenerator(std::uint64_t seed) : random_(seed) {}

    // Builds one value and recurses for items and members. From depth 5 on only the three scalar
    // cases can be drawn, so nesting stops at five containers, far below kDepth, and too_deep
    // should not come up.
    std::string value(int depth) {
        switch (below(depth >= 5 ? 3 : 5)) {
            case 0:
                return string();
            case 1:
                return number();
            case 2:
                return pick<std::string>({"true", "false", "null"});
            case 3: {
                std::string text = "[" + space();
                const std::size_t items = below(5);
                for (std::size_t i = 0; i < items; ++i) {
                    text += (i > 0 ? "," + space() : "") + value(depth + 1) + space();
                }
                return text + "]";
            }
            default: {
                std::string text = "{" + space();
                const std::size_t members = chance(20) ? 40 : below(5);
                for (std::size_t i = 0; i < members; ++i) {
                    text += (i > 0 ? "," + space() : "") + key() + space() + ":" + space() + value(depth + 1) + space();
                }
                return text + "}";
            }
        }
    }

    // A change that may or may not leave the text valid.
    std::string mutate(std::string text) {
        const std::size_t at = below(text.size() + 1);
        switch (below(6)) {
            case 0:
                return text.substr(0, at);
            case 1:
                // at may equal the size, so it is pulled back to the last byte; on an empty text
                // size() - 1 would wrap round.
                if (!text.empty()) text[std::min(at, text.size() - 1)] = interesting_byte();
                return text;
            case 2:
                return text.insert(at, 1, interesting_byte());
            case 3:
                return text.erase(std::min(at, text.size() - (text.empty() ? 0 : 1)), 1);
            case 4:
                return pick<std::string>({"\xEF\xBB\xBF", "\xEF\xBB", " ", ""}) + text;
            default:
                return text + pick<std::string>({std::string(1, '\0'), std::string("\0x", 2), " ", "x", ",", "]"});
        }
    }

    std::string space() { return chance(70) ? "" : pick<std::string>({" ", "\t", "\n", "\r", " \r\n\t "}); }

private:
    std::size_t below(std::size_t n) {
        // The distribution includes both ends, so below(5) gives 0 to 4. Without the zero case n -
        // 1 would wrap to the largest size_t.
        return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
    }
    // True once in one_in calls on average: chance(20) is 5 per cent, chance(2) a coin toss.
    bool chance(std::size_t one_in) { return below(one_in) == 0; }

    template <typename T>
    T pick(std::initializer_list<T> choices) {
        // The choices must not be empty, as below(0) is 0 and would read past the list. Returning
        // by value matters too: the list's array dies with the calling expression.
        return *(choices.begin() + below(choices.size()));
    }

    char interesting_byte() {
        static constexpr char kBytes[] =
            "\"\\{}[],:0123456789-+.eEu/ntfa \t\n\r\x01\x1F\x7F\x80\xBF\xC2\xE0\xED\xEF\xF0\xF4\xF5\xFF";
        return chance(30) ? '\0' : kBytes[below(sizeof(kBytes) - 1)];
    }

    std::string key() {
        return chance(3) ? string() : pick<std::string>({R"("a")", R"("b")", R"("\u0061")", R"("")", "\"\xC3\xA9\""});
    }

    std::string hex4(std::uint32_t code) {
        static constexpr char kLower[] = "0123456789abcdef";
        static constexpr char kUpper[] = "0123456789ABCDEF";
        const char* digits = chance(2) ? kLower : kUpper;
        std::string text = "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) text += digits[(code >> shift) & 0xF];
        return text;
    }

    // Writes the code as UTF-8 of one to four bytes: 0x20AC takes the third branch and gives E2 82
    // AC, from 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C. Surrogate codes are not rejected here;
    // code_point leaves them out.
    std::string raw_utf8(std::uint32_t code) {
        std::string text;
        if (code < 0x80) {
            text += static_cast<char>(code);
        } else if (code < 0x800) {
            text += static_cast<char>(0xC0 | (code >> 6));
            text += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            text += static_cast<char>(0xE0 | (code >> 12));
            text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | (code >> 18));
            text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (code & 0x3F));
        }
        return text;
    }

    // Draws from the ranges of two-, three- and four-byte UTF-8. The three-byte range is split to
    // step over the surrogates, 0xD800 to 0xDFFF, which would make a string invalid; 0x10FFFF is
    // the highest result.
    std::uint32_t code_point() {
        switch (below(4)) {
            case 0:
                return 0x80 + static_cast<std::uint32_t>(below(0x780));
            case 1:
                return 0x800 + static_cast<std::uint32_t>(below(0xD800 - 0x800));
            case 2:
                return 0xE000 + static_cast<std::uint32_t>(below(0x2000));
            default:
                return 0x10000 + static_cast<std::uint32_t>(below(0x100000));
        }
    }

    std::string string() {
        std::string text = "\"";
        const std::size_t pieces = below(8);
        for (std::size_t i = 0; i < pieces; ++i) {
            // Nine pieces in ten draw from the six valid cases. The tenth draws from nine, three
            // of them faulty, so about one piece in thirty can spoil the text.
            switch (below(chance(10) ? 9 : 6)) {
                case 0:
                case 1: {
                    const std::size_t length = 1 + below(20);
                    for (std::size_t j = 0; j < length; ++j) {
                        // Gives 0x20 to 0x7E, the printable ASCII. The quote and backslash are
                        // swapped for q because, left bare, they would end the string or start an
                        // escape.
                        char c = static_cast<char>(0x20 + below(0x5F));
                        if (c == '"' || c == '\\') c = 'q';
                        text += c;
                    }
                    break;
                }
                case 2:
                    text += pick<std::string>({"\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t"});
                    break;
                case 3:
                    text += raw_utf8(code_point());
                    break;
                case 4: {
                    const std::uint32_t code = code_point();
                    if (code < 0x10000) {
                        text += hex4(code);
                    } else {
                        // Splits the code into a surrogate pair: 0x1D11E less 0x10000 is 0xD11E,
                        // whose top ten bits 0x34 give 0xD834 and low ten bits 0x11E give 0xDD1E.
                        text += hex4(0xD800 + ((code - 0x10000) >> 10)) + hex4(0xDC00 + ((code - 0x10000) & 0x3FF));
                    }
                    break;
                }
                case 5:
                    text += hex4(static_cast<std::uint32_t>(below(0x80)));
                    break;
                // Rarer pieces that make the text invalid.
                case 6:
                    text += hex4(0xD800 + static_cast<std::uint32_t>(below(0x800)));
                    break;
                case 7:
                    text += static_cast<char>(below(0x20));
                    break;
                default:
                    text += static_cast<char>(0x80 + below(0x80));
                    break;
            }
        }
        return text + "\"";
    }

    std::string digits(std::size_t count) {
        // The first digit is 1 to 9, so the result can stand as an integer part, where a leading
        // zero is forbidden.
        std::string text(1, static_cast<char>('1' + below(9)));
        for (std::size_t i = 1; i < count; ++i) text += static_cast<char>('0' + below(10));
        return text;
    }

    std::string number() {
        switch (below(5)) {
            case 0:
                return pick<std::string>({"0", "-0", "9223372036854775807", "9223372036854775808",
                                          "-9223372036854775808", "-9223372036854775809", "18446744073709551615",
                                          "18446744073709551616", "-18446744073709551615", "1e308", "1e309",
                                          "2.4703282292062328e-324", "-1e-400", "-0.0", "0.0"});
            case 1:
                // Up to 21 digits, which crosses the 19 and 20 digits where signed and unsigned
                // 64-bit integers end.
                return (chance(2) ? "-" : "") + digits(1 + below(21));
            case 2:
                return std::to_string(static_cast<std::int64_t>(random_()));
            case 3:
                return std::to_string(random_());
            default: {
                std::string text = (chance(2) ? "-" : "") + (chance(4) ? std::string("0") : digits(1 + below(25)));
                if (chance(2)) text += "." + std::string(below(3), '0') + digits(1 + below(25));
                // One exponent in three is drawn from 0 to 399, which reaches past the largest
                // double near 1e308 and the smallest near 5e-324; the rest stay below 30.
                if (chance(2)) {
                    text += pick<std::string>({"e", "E"}) + pick<std::string>({"", "+", "-"}) +
                            std::to_string(below(chance(3) ? 400 : 30));
                }
                return text;
            }
        }
    }

    std::mt19937_64 random_;
};

// Checks up to 3,000 texts and four mutations of each, 15,000 comparisons in all. With the fixed
// seed, a failure comes back on the next run of the same build.
TEST(FastJson, MatchesTheReferenceOnRandomTexts) {
    constexpr std::uint64_t kSeed = 20240611;
    constexpr int kTexts = 3000;
    constexpr int kMutationsPerText = 4;
    constexpr int kFailuresShown = 10;
    TextGenerator generate(kSeed);
    int failures = 0;
    int valid = 0;
    const auto check = [&failures](const std::string& text) {
        const auto result = same_as_reference(text);
        EXPECT_TRUE(result);
        if (!result) ++failures;
    };
    // The count is read between texts, so the ten failures shown can grow to 14 when the last text
    // and its mutations all fail.
    for (int i = 0; i < kTexts && failures < kFailuresShown; ++i) {
        const std::string text = generate.space() + generate.value(0) + generate.space();
        if (!Json::parse(text, nullptr, false).is_discarded()) ++valid;
        check(text);
        for (int j = 0; j < kMutationsPerText; ++j) check(generate.mutate(text));
    }
    // Mostly valid texts, so values are compared and not only refusals.
    EXPECT_GT(valid, kTexts / 2);
}

}  // namespace
}  // namespace framework
