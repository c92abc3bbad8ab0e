#include "framework/gtk/input_order.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/json.hpp"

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
// it starts; h the waiting events that may go now. The page's first document has started. The trace shows
// each admitted event as its letter with + (to the engine now) or - (waits), and each hand-over as
// h[letters].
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
    const std::string quiet = "sABCgnd'";
    InputOrder order;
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

}  // namespace
}  // namespace framework::gtk
