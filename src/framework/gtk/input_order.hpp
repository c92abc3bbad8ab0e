#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework::gtk {

// The web view hands keys to its page one at a time, each once the page has
// had the one before, while a click goes at once: keys typed just before a
// click reached the page after it, in the field the click had moved to. The
// window keeps the order the person gave: a press waits until the page has
// had every key typed before it, and what comes after the press waits behind
// it.

// A press waits this long after the page's last report before the window
// asks the page whether it has had the keys handed over (see
// InputOrder::page_answered): a page slower than this keeps its order, one
// that never reports a key lets the press go once it has answered.
inline constexpr unsigned kKeysOverdueMs = 3000;

// Keys kept for their reports at most: a document that never reports them
// costs no more.
inline constexpr std::size_t kKeysKept = 1000;

enum class Input {
    key,      // a key the page receives
    press,    // a button press or a touch's start: it may move the focus
    pointer,  // the rest of the pointer's and touches' events
    other,    // everything else: never held
};

// What kind of input `event` is for a view that has (or has not) the focus.
Input input_kind(const GdkEvent* event, bool view_has_focus);

// What both the window and the page know of a key: whether it went down or
// up, and the character it types (empty for a key that types none, such as
// Shift or Return, and for one the page names by a word, such as a dead key).
struct KeyName {
    bool down = true;
    std::string character;
};

// The name of a key event from the display.
KeyName key_name(const GdkEvent* event);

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
    void pass(const GdkEvent* event, Input kind);
    // An event that must wait: the order keeps `event` (a copy of its own) until it may go.
    void hold(GdkEvent* event, Input kind);
    // What the page's key script says: a document started, or it received a key (key_seen_script).
    void page_message(std::string_view message);
    // No press waits for the keys handed over so far any more; they stay to take their own late reports.
    void give_up_keys();
    // A question for the page, asked when the wait ran out: what the page had reported then.
    struct Question {
        std::size_t reports;
        bool again;  // asked on an answer with no report since its question
    };
    Question ask() const { return {reports_, false}; }
    // The page answered `question`: it answers once it has handled, and reported, the key sent to it
    // before the question. A report since the question: the press waits on. None: the key in flight may
    // have been reported just before the question, so the page is asked again (the question returned).
    // None on that one either: the page had the keys pending and never reports them; no press waits for
    // them any more.
    std::optional<Question> page_answered(Question question);
    // A new document: the keys handed over went to the one before, whose reports count for none after.
    void document_gone();
    // The waiting events that may go now, in their order; the caller frees them.
    std::vector<GdkEvent*> take_ready();
    bool holding() const { return !held_.empty(); }

private:
    struct Held {
        GdkEvent* event;
        Input kind;
    };

    bool keys_pending() const { return keys_.size() > given_up_; }
    void handed_over(const KeyName& key);
    void key_seen(std::string_view document, const KeyName& key);

    // The keys handed to the engine that the page has not reported, oldest first; the first `given_up_`
    // of them no press waits for.
    std::deque<KeyName> keys_;
    std::size_t given_up_ = 0;
    std::size_t reports_ = 0;
    // The document the page reports from now; empty from a commit until the new document starts.
    std::string document_;
    std::deque<Held> held_;
};

// Keeps the order of `view`'s input; the page reports its keys through
// `content` (key_seen_script). Call once per view, after gtk_init.
void keep_input_order(WebKitWebView* view, WebKitUserContentManager* content);

}  // namespace framework::gtk
