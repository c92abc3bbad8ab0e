#include "framework/gtk/bridge_message.hpp"

#include <gtest/gtest.h>

#include <string>

#include "framework/core/message_json.hpp"
#include "framework/gtk/bridge_script.hpp"

namespace framework::gtk {
namespace {

// A script context of its own, as the window's messages come in one.
class BridgeMessage : public ::testing::Test {
protected:
    void SetUp() override { context_ = jsc_context_new(); }
    void TearDown() override { g_object_unref(context_); }

    // The value the page script evaluates to, read as the program reads a message.
    std::expected<Json, MessageRefusal> read(const std::string& script) {
        JSCValue* value = jsc_context_evaluate(context_, script.c_str(), -1);
        auto message = read_message(value);
        g_object_unref(value);
        return message;
    }

    // What the page gets back for an answer, written out as JSON by the engine.
    std::string replied(Json answer) {
        JSCValue* value = reply_value(context_, answer);
        jsc_context_set_value(context_, "reply", value);
        g_object_unref(value);
        JSCValue* shown = jsc_context_evaluate(
            context_, "JSON.stringify([typeof reply, typeof reply === 'string' ? JSON.parse(reply) : reply[0]])", -1);
        char* text = jsc_value_to_string(shown);
        std::string result(text);
        g_free(text);
        g_object_unref(shown);
        return result;
    }

    JSCContext* context_ = nullptr;
};

const std::string kLong = "'\"q\\\\ñ€𝄞'.repeat(" + std::to_string(kLiftedTextLength) + ")";

TEST_F(BridgeMessage, ReadsJsonTextAndLiftedTextsAlike) {
    const auto lifted = read("const long = " + kLong +
                             "; [JSON.stringify({key: 'k', command: 'save', args: {key: 's', payload: null, n: 1},"
                             " raw: ['payload']}), long]");
    const auto inline_text = read("const long2 = " + kLong +
                                  "; JSON.stringify({key: 'k', command: 'save',"
                                  " args: {key: 's', payload: long2, n: 1}})");
    ASSERT_TRUE(lifted.has_value()) << lifted.error().text;
    ASSERT_TRUE(inline_text.has_value()) << inline_text.error().text;
    EXPECT_EQ(*lifted, *inline_text);
    EXPECT_FALSE(lifted->contains("raw"));
    // Members keep their places: the lifted text is where the page had it.
    EXPECT_EQ(lifted->at("args").begin().key(), "key");
}

TEST_F(BridgeMessage, RefusesArraysThatAreNotTheBridgesShape) {
    const std::string head = "JSON.stringify({key: 'k', command: 'c', args: {a: null, b: 'x'}, raw: %RAW%})";
    const auto with = [&](const std::string& raw, const std::string& rest) {
        auto script = head;
        script.replace(script.find("%RAW%"), 5, raw);
        return "[" + script + rest + "]";
    };
    const struct {
        const char* what;
        std::string script;
    } cases[] = {
        {"no raw member", "[JSON.stringify({key: 'k', command: 'c', args: {a: null}}), 'x']"},
        {"too few texts", with("['a']", "")},
        {"too many texts", with("['a']", ", 'x', 'y'")},
        {"a text that is not a string", with("['a']", ", 7")},
        {"a name without its null place", with("['b']", ", 'x'")},
        {"a name the arguments lack", with("['z']", ", 'x'")},
        {"the same name twice", with("['a', 'a']", ", 'x', 'y'")},
        {"a name that is not a string", with("[1]", ", 'x'")},
        {"no names", with("[]", "")},
        {"a head that is not a string", "[{key: 'k'}, 'x']"},
        {"a lone surrogate", with("['a']", ", 'x\\uD800'")},
        {"a NUL", with("['a']", ", 'x\\0y'")},
        {"arguments that are not an object", "[JSON.stringify({key: 'k', command: 'c', args: [], raw: ['0']}), 'x']"},
    };
    for (const auto& c : cases) {
        const auto message = read(c.script);
        ASSERT_FALSE(message.has_value()) << c.what;
        EXPECT_EQ(message.error().text, kMalformedMessageText) << c.what;
        EXPECT_FALSE(message.error().over_limit) << c.what;
    }
}

TEST_F(BridgeMessage, TheHeadOfALiftedMessageKeepsTheDepthLimit) {
    const auto depth = std::to_string(kMaxMessageDepth + 1);
    const auto message = read("const deep = '['.repeat(" + depth + ") + ']'.repeat(" + depth +
                              "); ['{\"key\":\"k\",\"command\":\"c\",\"args\":{\"a\":null,\"d\":' + deep + "
                              "'},\"raw\":[\"a\"]}', 'x']");
    ASSERT_FALSE(message.has_value());
    const auto nested = std::string(kMaxMessageDepth + 1, '[') + std::string(kMaxMessageDepth + 1, ']');
    EXPECT_EQ(message.error().text, parse_message_json(nested).error().text);
}

// A message over the value limit can come from the page in earnest (a batch grown too large): it still
// names its command, so the program can answer it in its own words, whichever way it was posted.
TEST_F(BridgeMessage, AMessageOverTheValueLimitStillNamesItsCommand) {
    const auto values = std::to_string(kMaxMessageValues);
    const std::string message = "{key: 'k', command: 'save_scoped_states', args: {writes: new Array(" + values +
                                ").fill(0), payload: null}";
    for (const auto& script : {"JSON.stringify(" + message + "})",
                               "[JSON.stringify(" + message + ", raw: ['payload']}), " + kLong + "]",
                               "(" + message + "})"}) {
        const auto read_back = read(script);
        ASSERT_FALSE(read_back.has_value()) << script;
        EXPECT_TRUE(read_back.error().over_limit) << script;
        EXPECT_EQ(read_back.error().named, (Json{{"command", "save_scoped_states"}})) << script;
    }
}

TEST_F(BridgeMessage, LongTextAnswersComeBackAsThemselvesOtherAnswersAsJson) {
    const std::string long_text = std::string(kLiftedTextLength, 'a') + "\"ñ\\\xF0\x9D\x84\x9E";
    const std::string short_text = "{\"revision\":1}";
    const std::string not_utf8 = std::string(kLiftedTextLength, 'a') + "\xFF";
    const std::string replaced = std::string(kLiftedTextLength, 'a') + "\xEF\xBF\xBD";
    const struct {
        Json answer;
        std::string expected;
    } cases[] = {
        {Json(long_text), Json::array({"object", long_text}).dump()},
        {Json(short_text), Json::array({"string", short_text}).dump()},
        {Json(nullptr), "[\"string\",null]"},
        {Json{{"n", 1}}, "[\"string\",{\"n\":1}]"},
        // Not UTF-8: written out as JSON, as before.
        {Json(not_utf8), Json::array({"string", replaced}).dump()},
    };
    for (const auto& c : cases) EXPECT_EQ(replied(c.answer), c.expected) << c.answer.dump().substr(0, 40);
}

// Once WebKit has ended the script context it takes answers in, an answer
// comes back as a marked error text: the page's call still resolves with the
// value, a refusal of a kind rejects with {error, kind}, and any other error
// text still rejects with itself.
TEST_F(BridgeMessage, AMarkedErrorTextIsTheAnswerOtherErrorsStillReject) {
    const std::string marked = std::string(kAnswerMark) + "{\"number\":\"A-0042\",\"text\":\"ñ\"}";
    const struct {
        std::string error;
        std::string expected;
    } cases[] = {
        {marked, "[\"resolved\",{\"number\":\"A-0042\",\"text\":\"ñ\"}]"},
        {std::string(kAnswerMark) + "null", "[\"resolved\",null]"},
        {"the service did not answer", "[\"rejected\",\"the service did not answer\"]"},
        {"answer{}", "[\"rejected\",\"answer{}\"]"},
        {std::string(kKindMark) + R"({"error":"disk I/O error","kind":"storage"})",
         R"(["rejected",{"error":"disk I/O error","kind":"storage"}])"},
    };
    for (const auto& c : cases) {
        JSCContext* page_context = jsc_context_new();  // the bridge defines its objects once per document
        JSCValue* error = jsc_value_new_string(page_context, c.error.c_str());
        jsc_context_set_value(page_context, "failure", error);
        g_object_unref(error);
        const auto page = "globalThis.window = globalThis; window.webkit = {messageHandlers: {quolvane: {"
                          "postMessage: () => Promise.reject(new Error(failure))}}};" +
                          bridge_script(std::string(64, 'k')) +
                          "globalThis.outcome = null; window.__QUOLVANE_SHELL__.invoke('print_receipt').then("
                          "(value) => { outcome = JSON.stringify(['resolved', value]); },"
                          "(text) => { outcome = JSON.stringify(['rejected', text]); });";
        g_object_unref(jsc_context_evaluate(page_context, page.c_str(), -1));
        JSCValue* outcome = jsc_context_evaluate(page_context, "outcome", -1);
        char* text = jsc_value_to_string(outcome);
        EXPECT_EQ(std::string(text), c.expected) << c.error;
        g_free(text);
        g_object_unref(outcome);
        g_object_unref(page_context);
    }
}

}  // namespace
}  // namespace framework::gtk
