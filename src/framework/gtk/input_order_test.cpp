#include "framework/gtk/input_order.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/json.hpp"
#include "framework/gtk/bridge_script.hpp"

namespace framework::gtk {
namespace {

// A document's start and a key's report as the page's key script posts them.
std::string started(const std::string& document) { return Json{{"document", document}}.dump(); }
std::string reported(const std::string& document, const std::string& character) {
    return Json{{"document", document}, {"type", "keydown"}, {"key", character}}.dump();
}

// A run of input, one letter a step: k a key that types nothing to the focused view, a b c keys typing
// those letters, u a key while the view has no focus, p a button press, t a touch's start, m a motion, r a
// button release; s the page reports a key that types nothing, A B C the page reports a, b or c (followed
// by ' : from the document before the last to start); g the wait given up, n a new document committed, d
// it starts; o the wait ran out and the page is asked, w the page answers its oldest question (a question
// the answer asks again waits behind the rest); h the waiting events that may go now. The page's first
// document has started. The trace shows each admitted event as its letter with + (to the engine now) or -
// (waits), and each hand-over as h[letters].
std::string run(const std::string& steps) {
    const std::map<char, std::pair<GdkEventType, bool>> events = {
        {'k', {GDK_KEY_PRESS, true}},     {'a', {GDK_KEY_PRESS, true}},     {'b', {GDK_KEY_PRESS, true}},
        {'c', {GDK_KEY_PRESS, true}},     {'u', {GDK_KEY_PRESS, false}},    {'p', {GDK_BUTTON_PRESS, true}},
        {'t', {GDK_TOUCH_BEGIN, true}},   {'m', {GDK_MOTION_NOTIFY, true}}, {'r', {GDK_BUTTON_RELEASE, true}},
    };
    const std::map<char, guint> keyvals = {{'a', GDK_KEY_a}, {'b', GDK_KEY_b}, {'c', GDK_KEY_c}};
    const std::map<GdkEventType, char> letters = {
        {GDK_KEY_PRESS, 'k'},     {GDK_BUTTON_PRESS, 'p'},   {GDK_TOUCH_BEGIN, 't'},
        {GDK_MOTION_NOTIFY, 'm'}, {GDK_BUTTON_RELEASE, 'r'},
    };
    const std::string quiet = "sABCgnd'ow";
    InputOrder order;
    std::deque<InputOrder::Question> questions;
    std::vector<std::string> documents = {"first"};
    order.page_message(started(documents.back()));
    std::string trace;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const char step = steps[i];
        const bool from_gone = i + 1 < steps.size() && steps[i + 1] == '\'';
        const auto& document = documents[documents.size() - (from_gone ? 2 : 1)];
        if (const auto found = events.find(step); found != events.end()) {
            GdkEvent* event = gdk_event_new(found->second.first);
            if (const auto keyval = keyvals.find(step); keyval != keyvals.end()) event->key.keyval = keyval->second;
            const auto kind = input_kind(event, found->second.second);
            const bool waits = order.must_wait(kind);
            if (waits) {
                order.hold(event, kind);
            } else {
                order.pass(event, kind);
                gdk_event_free(event);
            }
            trace += std::string(1, step) + (waits ? "-" : "+");
        } else if (step == 's') {
            order.page_message(reported(document, ""));
        } else if (step >= 'A' && step <= 'C') {
            order.page_message(reported(document, std::string(1, static_cast<char>(step - 'A' + 'a'))));
        } else if (step == 'g') {
            order.give_up_keys();
        } else if (step == 'o') {
            questions.push_back(order.ask());
        } else if (step == 'w') {
            if (const auto again = order.page_answered(questions.front())) questions.push_back(*again);
            questions.pop_front();
        } else if (step == 'n') {
            order.document_gone();
        } else if (step == 'd') {
            documents.push_back("document " + std::to_string(documents.size()));
            order.page_message(started(documents.back()));
        } else if (step == 'h') {
            trace += "h[";
            for (GdkEvent* event : order.take_ready()) {
                trace += letters.at(event->type);
                gdk_event_free(event);
            }
            trace += "]";
        }
        trace += quiet.find(step) != std::string::npos ? "" : " ";
    }
    return trace;
}

TEST(InputOrder, APressWaitsForThePagesKeysAndWhatFollowsItWaitsBehindIt) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        // Nothing typed, or every key received: the press goes at once.
        {"pr", "p+ r+ "},
        {"kksspr", "k+ k+ p+ r+ "},
        {"abABpr", "a+ b+ p+ r+ "},
        // Keys still on their way: the press, and the release, motion and key after it, wait for them.
        {"kkprmkhshsh", "k+ k+ p- r- m- k- h[] h[] h[prmk] "},
        {"abpAhBh", "a+ b+ p- h[] h[p] "},
        // A key handed over behind a press counts: the next press waits for it.
        {"kpkprsh", "k+ p- k- p- r- h[pk] "},
        {"kpkprshsh", "k+ p- k- p- r- h[pk] h[pr] "},
        // A touch's start waits like a press; motion alone never waits.
        {"kmtsh", "k+ m+ t- h[t] "},
        // Keys the view never got (no focus) hold nothing.
        {"uup", "u+ u+ p+ "},
        // Reports of keys the display never gave (the engine's own) let no later press through early.
        {"ssskp", "k+ p- "},
        // A character the page names otherwise (composed by a dead key) still answers for its key.
        {"apBh", "a+ p- h[p] "},
        // The page had a later key: the one before it, never reported, holds nothing.
        {"kbpBh", "k+ b+ p- h[p] "},
        // The wait given up, or a new document: what waits goes.
        {"kkpgh", "k+ k+ p- h[p] "},
        {"kkpnh", "k+ k+ p- h[p] "},
    };
    for (const auto& [steps, trace] : cases) EXPECT_EQ(run(steps), trace) << steps;
}

TEST(InputOrder, ALateReportAnswersOnlyForItsOwnKey) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        // Key a, a press waits, the wait is given up and the press goes, key b, a's report comes: the next
        // press waits for b's.
        {"apghbApBh", "a+ p- h[p] b+ p- h[p] "},
        {"kpghkpshsh", "k+ p- h[p] k+ p- h[] h[p] "},
        // A late report that names no key kept is taken by the key given up, not the newer one.
        {"apghbCpBh", "a+ p- h[p] b+ p- h[p] "},
        // A key given up that is never reported holds no press once the page reports a later key.
        {"kpghbBp", "k+ p- h[p] b+ p+ "},
        // A new document: a report of the one gone, before or after the new one starts, answers for none
        // of its keys.
        {"apnhdbA'pBh", "a+ p- h[p] b+ p- h[p] "},
        {"apnhbApdBh", "a+ p- h[p] b+ p- h[p] "},
        {"kpnhdks'p", "k+ p- h[p] k+ p- "},
        // A key handed over before the commit that reached the new document: its report is its own.
        {"apnhdbApBh", "a+ p- h[p] b+ p- h[p] "},
    };
    for (const auto& [steps, trace] : cases) EXPECT_EQ(run(steps), trace) << steps;
}

TEST(InputOrder, APressLeavesKeysBehindOnlyOnceThePageHasHadThemAndReportedNone) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        // A page that answers twice with no report between never reports the keys pending: the press goes.
        {"kkpowwh", "k+ k+ p- h[p] "},
        // One answer without a report proves nothing (the key in flight may have been reported before the
        // question); a report since the question keeps the press waiting for the keys still pending.
        {"kkpowh", "k+ k+ p- h[] "},
        {"kkposwhsh", "k+ k+ p- h[] h[p] "},
        {"kkkpowswhowwh", "k+ k+ k+ p- h[] h[p] "},
        // A busy page: the wait runs out again and again while the keys still come, one report at a time.
        {"kkkposowswhsh", "k+ k+ k+ p- h[] h[p] "},
    };
    for (const auto& [steps, trace] : cases) EXPECT_EQ(run(steps), trace) << steps;
}

// One document's key script, in a script context of its own with what it needs of a page.
class PageScript {
public:
    PageScript() : context_(jsc_context_new()) {
        run("var posted = []; var listeners = {}; var window = {webkit: {messageHandlers: {" +
            Json(std::string(kKeySeenHandler)).dump() +
            ": {postMessage: (message) => posted.push(message)}}}};"
            "var crypto = {randomUUID: () => String(Math.random())};"
            "var addEventListener = (type, listener) => { listeners[type] = listener; };");
        run(key_seen_script());
    }
    PageScript(const PageScript&) = delete;
    PageScript& operator=(const PageScript&) = delete;
    ~PageScript() { g_object_unref(context_); }

    // The page receives a key: its keydown event as the engine makes it.
    void receives(const std::string& key, bool trusted = true) {
        run("listeners.keydown({isTrusted: " + std::string(trusted ? "true" : "false") +
            ", type: 'keydown', key: " + Json(key).dump() + "})");
    }

    // Hands what the script posted since the last time to `order`.
    void tell(InputOrder& order) {
        JSCValue* posted = jsc_context_evaluate(context_, "JSON.stringify(posted.splice(0))", -1);
        char* text = jsc_value_to_string(posted);
        for (const auto& message : Json::parse(text)) order.page_message(message.get<std::string>());
        g_free(text);
        g_object_unref(posted);
    }

private:
    void run(const std::string& script) { g_object_unref(jsc_context_evaluate(context_, script.c_str(), -1)); }

    JSCContext* context_;
};

// Hands a key to the engine and a press after it; answers whether the press must wait.
bool key_then_press(InputOrder& order, guint keyval) {
    GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
    key->key.keyval = keyval;
    order.pass(key, Input::key);
    gdk_event_free(key);
    if (!order.must_wait(Input::press)) return false;
    order.hold(gdk_event_new(GDK_BUTTON_PRESS), Input::press);
    return true;
}

// How many waiting events may go now.
std::size_t ready(InputOrder& order) {
    auto events = order.take_ready();
    for (GdkEvent* event : events) gdk_event_free(event);
    return events.size();
}

TEST(InputOrder, ReadsWhatThePagesKeyScriptPosts) {
    InputOrder order;
    PageScript first;
    first.tell(order);
    // A character, and a key that types none, each named by the page as the window names it.
    for (const auto& [keyval, key] : {std::pair<guint, std::string>{GDK_KEY_a, "a"}, {GDK_KEY_Return, "Enter"}}) {
        ASSERT_TRUE(key_then_press(order, keyval)) << key;
        first.receives(key, false);
        first.tell(order);
        EXPECT_EQ(ready(order), 0u) << key << ": a key the page made up";
        first.receives(key);
        first.tell(order);
        EXPECT_EQ(ready(order), 1u) << key;
    }
    // A new document: the one gone reports a key late, the new one its own.
    ASSERT_TRUE(key_then_press(order, GDK_KEY_a));
    order.document_gone();
    EXPECT_EQ(ready(order), 1u);
    PageScript second;
    second.tell(order);
    ASSERT_TRUE(key_then_press(order, GDK_KEY_a));
    first.receives("a");
    first.tell(order);
    EXPECT_EQ(ready(order), 0u);
    second.receives("a");
    second.tell(order);
    EXPECT_EQ(ready(order), 1u);
}

}  // namespace
}  // namespace framework::gtk
