#include "framework/core/message_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace framework {
namespace {

std::string nested(std::size_t depth, char open = '[', char close = ']') {
    return std::string(depth, open) + std::string(depth, close);
}

TEST(MessageJson, DepthCountsOnlyStructureOutsideStrings) {
    const struct {
        std::string text;
        std::size_t depth;
    } cases[] = {
        {"1", 0},
        {"[]", 1},
        {R"({"a":[{"b":{}}]})", 4},
        {R"(["[[[[", "\"[[", {"k]":"{{"}])", 2},
        {R"(["\\", [[]]])", 3},
        {"[[],[],[[]]]", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(json_nesting_depth(c.text, 1000), c.depth) << c.text;
}

TEST(MessageJson, LimitIsInclusiveAndDeeperIsRefusedBeforeParsing) {
    EXPECT_TRUE(parse_message_json(nested(kMaxMessageDepth)).has_value());
    EXPECT_TRUE(parse_message_json(R"({"args":)" + nested(kMaxMessageDepth - 1, '[', ']') + "}").has_value());

    // Far deeper than any stack could copy: refused without being parsed.
    for (const auto& text : {nested(kMaxMessageDepth + 1), nested(1'000'000, '[', ']'),
                             std::string(200'000, '{') + "\"a\":1", std::string(500'000, '[')}) {
        const auto parsed = parse_message_json(text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), "the message nests arrays or objects deeper than 128 levels");
    }
}

TEST(MessageJson, TextThatIsNotJsonIsRefused) {
    for (const char* text : {"", "{", "{\"a\":}", "nope", "[1,]"}) {
        const auto parsed = parse_message_json(text);
        ASSERT_FALSE(parsed.has_value()) << text;
        EXPECT_EQ(parsed.error(), "the message is not JSON");
    }
}

}  // namespace
}  // namespace framework
