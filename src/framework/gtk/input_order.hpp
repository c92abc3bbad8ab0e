#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <vector>

namespace framework::gtk {

// The web view hands keys to its page one at a time, each once the page has
// had the one before, while a click goes at once: keys typed just before a
// click reached the page after it, in the field the click had moved to. The
// window keeps the order the person gave: a press waits until the page has
// had every key typed before it, and what comes after the press waits behind
// it.

// A key the page never reports holds a click this long at most. Long enough
// for a page on a machine loaded far beyond its cores, which takes the click
// late anyway.
inline constexpr unsigned kKeysOverdueMs = 3000;

enum class Input {
    key,      // a key the page receives
    press,    // a button press or a touch's start: it may move the focus
    pointer,  // the rest of the pointer's and touches' events
    other,    // everything else: never held
};

// What kind of input `event` is for a view that has (or has not) the focus.
Input input_kind(const GdkEvent* event, bool view_has_focus);

// One window's input in the order it came: which events go to the engine now
// and which wait. Frees the events it still keeps when it ends.
class InputOrder {
public:
    InputOrder() = default;
    InputOrder(const InputOrder&) = delete;
    InputOrder& operator=(const InputOrder&) = delete;
    ~InputOrder();

    // True when an event of this kind must wait now: a press while keys are on their way, anything
    // but `other` while something waits.
    bool must_wait(Input kind) const;
    // An event that need not wait goes to the engine.
    void pass(Input kind);
    // An event that must wait: the order keeps `event` (a copy of its own) until it may go.
    void hold(GdkEvent* event, Input kind);
    // The page received one more key.
    void key_seen();
    // Every key handed over counts as received (the wait is over, a new document).
    void forget_keys();
    // The waiting events that may go now, in their order; the caller frees them.
    std::vector<GdkEvent*> take_ready();
    bool holding() const { return !held_.empty(); }

private:
    struct Held {
        GdkEvent* event;
        Input kind;
    };

    bool keys_pending() const { return seen_ < sent_; }

    std::uint64_t sent_ = 0;  // keys handed to the engine
    std::uint64_t seen_ = 0;  // keys the page reported
    std::deque<Held> held_;
};

// Keeps the order of `view`'s input; the page reports its keys through
// `content` (key_seen_script). Call once per view, after gtk_init.
void keep_input_order(WebKitWebView* view, WebKitUserContentManager* content);

}  // namespace framework::gtk
