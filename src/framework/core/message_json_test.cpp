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
        EXPECT_EQ(deeper.error().text, kTooDeepText) << c.text;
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
        EXPECT_EQ(parsed.error().text, kTooDeepText);
        EXPECT_FALSE(parsed.error().over_limit);
    }
}

// Values of every kind count, members' values and items alike; a message of
// a million tiny objects is refused where it passes the limit, before the rest
// is built.
TEST(MessageJson, MoreValuesThanTheLimitAreRefusedWhileRead) {
    const std::string too_many = "the message carries more than " + std::to_string(kMaxMessageValues) + " values";
    // The root object, `args`, `writes` and then four values per write.
    // The texts are written in place: a million writes are 48 MB.
    const auto request = [](std::size_t writes, const std::string& write) {
        std::string text = R"({"args":{"writes":[)";
        text.reserve(text.size() + writes * (write.size() + 1) + 3);
        for (std::size_t i = 0; i < writes; ++i) {
            if (i > 0) text += ',';
            text += write;
        }
        text += "]}}";
        return text;
    };
    const std::string write = R"({"key":"k","payload":null,"expectedRevision":0})";
    const std::size_t fitting = (kMaxMessageValues - 3) / 4;
    const auto zeros = [](std::size_t items) {
        std::string text(items * 2 + 1, ',');
        text.front() = '[';
        for (std::size_t i = 0; i < items; ++i) text[1 + i * 2] = '0';
        text.back() = ']';
        return text;
    };
    const struct {
        std::string text;
        bool taken;
    } cases[] = {
        {request(fitting, write), true},
        {request(fitting + 1, write), false},
        {request(1'000'000, write), false},
        // The array itself is one value.
        {zeros(kMaxMessageValues - 1), true},
        {zeros(kMaxMessageValues), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        const auto parsed = parse_message_json(c.text);
        EXPECT_EQ(parsed.has_value(), c.taken);
        if (!c.taken) {
            ASSERT_FALSE(parsed.has_value());
            EXPECT_EQ(parsed.error().text, too_many);
            EXPECT_TRUE(parsed.error().over_limit);
        }
    }
}

TEST(MessageJson, TextThatIsNotJsonIsRefused) {
    for (const char* text : {"", "{", "{\"a\":}", "nope", "[1,]"}) {
        const auto parsed = parse_message_json(text);
        ASSERT_FALSE(parsed.has_value()) << text;
        EXPECT_EQ(parsed.error().text, "the message is not JSON");
        EXPECT_FALSE(parsed.error().over_limit);
    }
}

// A message over the value limit keeps the members that name its call, however large the rest.
TEST(MessageJson, AMessageOverTheValueLimitKeepsTheMembersNamingItsCall) {
    std::string zeros = "[0";
    for (std::size_t i = 1; i < kMaxMessageValues; ++i) zeros += ",0";
    zeros += "]";
    const auto parsed = parse_message_json(R"({"id":7,"cmd":"save_scoped_states","args":{"writes":)" + zeros + "}}",
                                           {"id", "cmd"});
    ASSERT_FALSE(parsed.has_value());
    EXPECT_TRUE(parsed.error().over_limit);
    EXPECT_EQ(parsed.error().named, (Json{{"id", 7}, {"cmd", "save_scoped_states"}}));
}

TEST(MessageJson, LeadingMembersAreTheNamedTopLevelScalarsAsFarAsTheTextReads) {
    const struct {
        std::string text;
        Json named;
    } cases[] = {
        {R"({"id":7,"cmd":"c","args":{}})", {{"id", 7}, {"cmd", "c"}}},
        // Only top-level members, in the order met; nested values are passed over.
        {R"({"args":{"id":1,"cmd":"inner"},"list":[{"cmd":"x"}],"cmd":"c","id":"a"})", {{"cmd", "c"}, {"id", "a"}}},
        // Cut short, or broken after them: what came before still counts.
        {R"({"id":null,"cmd":"c","args":{"payload":"unterminated)", {{"id", nullptr}, {"cmd", "c"}}},
        {R"({"id":2.5,"args":[1,2,)", {{"id", 2.5}}},
        {R"({"id":true,"args":}}}}"cmd":"c"})", {{"id", true}}},
        // A named member that is not a scalar names nothing; the first value of a repeated one counts.
        {R"({"id":{"n":1},"cmd":["c"],"id":3})", {{"id", 3}}},
        {R"({"cmd":"first","cmd":"second","id":1})", {{"cmd", "first"}, {"id", 1}}},
        // A text that is not an object names nothing.
        {R"([{"id":1,"cmd":"c"}])", Json::object()},
        {R"("id")", Json::object()},
        {"", Json::object()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_leading_members(c.text, {"id", "cmd"}), c.named) << c.text;
    }
    EXPECT_EQ(named_text(Json{{"cmd", "c"}}, "cmd"), "c");
    EXPECT_EQ(named_text(Json{{"cmd", 1}}, "cmd"), "");
    EXPECT_EQ(named_text(Json::object(), "cmd"), "");
}

}  // namespace
}  // namespace framework
