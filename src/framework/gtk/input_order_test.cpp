#include "framework/gtk/input_order.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace framework::gtk {
namespace {

// A run of input, one letter a step: k a key to the focused view, u a key
// while the view has no focus, p a button press, t a touch's start, m a
// motion, r a button release, s the page reports a key, f every key counts as
// received, h the waiting events that may go now. The trace shows each
// admitted event as its letter with + (to the engine now) or - (waits), and
// each hand-over as h[letters].
std::string run(const std::string& steps) {
    const std::map<char, std::pair<GdkEventType, bool>> events = {
        {'k', {GDK_KEY_PRESS, true}},     {'u', {GDK_KEY_PRESS, false}},    {'p', {GDK_BUTTON_PRESS, true}},
        {'t', {GDK_TOUCH_BEGIN, true}},   {'m', {GDK_MOTION_NOTIFY, true}}, {'r', {GDK_BUTTON_RELEASE, true}},
    };
    const std::map<GdkEventType, char> letters = {
        {GDK_KEY_PRESS, 'k'},     {GDK_BUTTON_PRESS, 'p'},   {GDK_TOUCH_BEGIN, 't'},
        {GDK_MOTION_NOTIFY, 'm'}, {GDK_BUTTON_RELEASE, 'r'},
    };
    InputOrder order;
    std::string trace;
    for (const char step : steps) {
        if (const auto found = events.find(step); found != events.end()) {
            GdkEvent* event = gdk_event_new(found->second.first);
            const auto kind = input_kind(event, found->second.second);
            const bool waits = order.must_wait(kind);
            if (waits) {
                order.hold(event, kind);
            } else {
                order.pass(kind);
                gdk_event_free(event);
            }
            trace += std::string(1, step) + (waits ? "-" : "+");
        } else if (step == 's') {
            order.key_seen();
        } else if (step == 'f') {
            order.forget_keys();
        } else if (step == 'h') {
            trace += "h[";
            for (GdkEvent* event : order.take_ready()) {
                trace += letters.at(event->type);
                gdk_event_free(event);
            }
            trace += "]";
        }
        trace += step == 's' || step == 'f' ? "" : " ";
    }
    return trace;
}

TEST(InputOrder, APressWaitsForThePagesKeysAndWhatFollowsItWaitsBehindIt) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        // Nothing typed, or every key received: the press goes at once.
        {"pr", "p+ r+ "},
        {"kksspr", "k+ k+ p+ r+ "},
        // Keys still on their way: the press, and the release, motion and key after it, wait for them.
        {"kkprmkhshsh", "k+ k+ p- r- m- k- h[] h[] h[prmk] "},
        // A key handed over behind a press counts: the next press waits for it.
        {"kpkprsh", "k+ p- k- p- r- h[pk] "},
        {"kpkprshsh", "k+ p- k- p- r- h[pk] h[pr] "},
        // A touch's start waits like a press; motion alone never waits.
        {"kmtsh", "k+ m+ t- h[t] "},
        // Keys the view never got (no focus) hold nothing.
        {"uup", "u+ u+ p+ "},
        // Reports of keys the display never gave (the engine's own) let no later press through early.
        {"ssskp", "k+ p- "},
        // The wait given up, or a new document: what waits goes.
        {"kkpfh", "k+ k+ p- h[p] "},
    };
    for (const auto& [steps, trace] : cases) EXPECT_EQ(run(steps), trace) << steps;
}

}  // namespace
}  // namespace framework::gtk
