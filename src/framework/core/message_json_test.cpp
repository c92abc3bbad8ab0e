#include "framework/core/message_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace framework {
namespace {

std::string nested(std::size_t depth, char open = '[', char close = ']') {
    return std::string(depth, open) + std::string(depth, close);
}

constexpr const char* kTooDeepText = "the message nests arrays or objects deeper than 128 levels";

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
    for (const auto& c : cases) {
        // Wrapped up to the limit it is taken; one level more is refused.
        const auto wrapped = [&c](std::size_t levels) { return nested(levels).insert(levels, c.text); };
        EXPECT_TRUE(parse_message_json(wrapped(kMaxMessageDepth - c.depth)).has_value()) << c.text;
        const auto deeper = parse_message_json(wrapped(kMaxMessageDepth - c.depth + 1));
        ASSERT_FALSE(deeper.has_value()) << c.text;
        EXPECT_EQ(deeper.error(), kTooDeepText) << c.text;
    }
}

TEST(MessageJson, LimitIsInclusiveAndDeeperIsRefusedWhereItIsReached) {
    EXPECT_TRUE(parse_message_json(nested(kMaxMessageDepth)).has_value());
    EXPECT_TRUE(parse_message_json(R"({"args":)" + nested(kMaxMessageDepth - 1, '[', ']') + "}").has_value());

    // Far deeper than any stack could copy: refused at the first level past the limit.
    std::string deep_members;
    for (int i = 0; i < 40'000; ++i) deep_members += R"({"a":)";
    for (const auto& text :
         {nested(kMaxMessageDepth + 1), nested(1'000'000, '[', ']'), deep_members + "1", std::string(500'000, '[')}) {
        const auto parsed = parse_message_json(text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), kTooDeepText);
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
