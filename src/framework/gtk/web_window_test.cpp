#include "framework/gtk/web_window.hpp"

#include <gtest/gtest.h>
// After the test framework: Xlib's macros (Bool, None) would break its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/app_config.hpp"
#include "testing/test_support.hpp"

// What the window asks of the window manager, read back from the X server as
// any other client sees it. Runs under testing/with-display.sh (Xvfb and
// openbox), and goes through the page's own calls with the program's own
// window and grants.
namespace framework::gtk {
namespace {

using XWindow = ::Window;

// The manager answers over the X connection; a busy machine may take a while.
constexpr auto kManagerWait = std::chrono::seconds(20);
constexpr auto kPollPause = std::chrono::milliseconds(20);
// _NET_WM_DESKTOP of a window shown on every desktop; Xlib hands 32-bit
// values over in longs, sign-extended.
constexpr unsigned long kAllDesktops = 0xFFFFFFFFUL;
// More than the manager ever lists in _NET_WM_STATE.
constexpr long kStateAtoms = 64;
constexpr long kFormat32 = 32;

const std::string kAbove = "_NET_WM_STATE_ABOVE";
const std::string kSticky = "_NET_WM_STATE_STICKY";
const std::string kFullscreen = "_NET_WM_STATE_FULLSCREEN";
const std::string kHidden = "_NET_WM_STATE_HIDDEN";

class NoEvents : public EventSink {
public:
    void emit(std::string_view, const Json&) override {}
};

// The manager's view of one window.
struct ManagerView {
    std::set<std::string> states;
    std::optional<unsigned long> desktop;  // none while the manager does not hold the window
    bool viewable = false;

    bool has(const std::string& state) const { return states.contains(state); }
    // Managers say it in the desktop number (openbox) or in the state, or both.
    bool on_every_desktop() const { return desktop == kAllDesktops || has(kSticky); }
};

std::ostream& operator<<(std::ostream& out, const ManagerView& view) {
    out << "{states:";
    for (const auto& state : view.states) out << " " << state;
    out << "; desktop: ";
    if (view.desktop) {
        out << *view.desktop;
    } else {
        out << "none";
    }
    return out << "; viewable: " << view.viewable << "}";
}

Display* x_display() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

std::vector<unsigned long> cardinals(XWindow xid, const char* property, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    const Atom name = XInternAtom(x_display(), property, False);
    if (XGetWindowProperty(x_display(), xid, name, 0, kStateAtoms, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        actual == type && format == kFormat32) {
        const auto* words = reinterpret_cast<const unsigned long*>(data);
        values.assign(words, words + count);
    }
    if (data != nullptr) XFree(data);
    return values;
}

ManagerView manager_view(XWindow xid) {
    ManagerView view;
    for (const auto atom : cardinals(xid, "_NET_WM_STATE", XA_ATOM)) {
        char* name = XGetAtomName(x_display(), atom);
        if (name != nullptr) view.states.insert(name);
        XFree(name);
    }
    if (const auto desktop = cardinals(xid, "_NET_WM_DESKTOP", XA_CARDINAL); !desktop.empty()) {
        view.desktop = desktop.front() & kAllDesktops;
    }
    XWindowAttributes attributes{};
    view.viewable = XGetWindowAttributes(x_display(), xid, &attributes) != 0 && attributes.map_state == IsViewable;
    return view;
}

// Asks the manager to move the window to another desktop, as a pager or the
// window menu's "send to desktop" does.
void send_to_desktop(XWindow xid, unsigned long desktop) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xid;
    event.xclient.message_type = XInternAtom(x_display(), "_NET_WM_DESKTOP", False);
    event.xclient.format = kFormat32;
    event.xclient.data.l[0] = static_cast<long>(desktop);
    event.xclient.data.l[1] = 2;  // source: a pager, which the manager always obeys
    XSendEvent(x_display(), DefaultRootWindow(x_display()), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(x_display());
}

class TerminalWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display: run under testing/with-display.sh";
    }

    TerminalWindow() : app_(orvix::app_config(), std::make_shared<NoEvents>()) {
        window_ = std::make_shared<WebWindow>(app_.config().windows.front(), WEBKIT_WEB_VIEW(webkit_web_view_new()));
        app_.add_window(window_);
    }

    void SetUp() override {
        const auto managed = wait_for([](const ManagerView& view) { return view.desktop && view.viewable; });
        ASSERT_TRUE(managed.desktop && managed.viewable) << "waited for the manager to show the window: " << managed;
    }

    XWindow xid() const { return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window_->gtk_window()))); }

    // One call of the page, answered at once on this thread.
    Reply call(const std::string& command, Json args = Json::object()) {
        orvix::testing::ReplyLog log;
        app_.invoke(orvix::testing::make_call(command, std::move(args), log.responder(command), "main", window_));
        const auto replies = log.replies();
        EXPECT_EQ(replies.size(), 1u) << command;
        return replies.empty() ? Reply{} : replies.front();
    }

    void hold(bool on) {
        EXPECT_TRUE(call("plugin:window|set_always_on_top", {{"value", on}}).ok);
        EXPECT_TRUE(call("plugin:window|set_visible_on_all_workspaces", {{"value", on}}).ok);
    }

    // Runs the main loop and reads until `wanted` holds of the reading or the
    // wait ends; answers the last reading, for the failure's message.
    template <typename Read, typename Wanted>
    auto until(Read read, Wanted wanted) {
        const auto deadline = std::chrono::steady_clock::now() + kManagerWait;
        while (true) {
            while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
            auto reading = read();
            if (wanted(reading) || std::chrono::steady_clock::now() > deadline) return reading;
            std::this_thread::sleep_for(kPollPause);
        }
    }

    ManagerView wait_for(const std::function<bool(const ManagerView&)>& wanted) {
        return until([this] { return manager_view(xid()); }, wanted);
    }

    // The page's own reading of the hold (on top, on every desktop), once the
    // manager's answer reached this side.
    std::pair<bool, bool> page_reads(bool held) {
        return until(
            [this] {
                return std::pair{call("plugin:window|is_always_on_top").value == true,
                                 window_->state().on_all_workspaces};
            },
            [held](const std::pair<bool, bool>& reading) { return reading == std::pair{held, held}; });
    }

    Application app_;
    std::shared_ptr<WebWindow> window_;
};

TEST_F(TerminalWindow, EnteringHoldsTheWindowAboveOnEveryDesktopAndLeavingLetsItGo) {
    // Entering terminal mode, in the page's order.
    EXPECT_TRUE(call("plugin:window|set_fullscreen", {{"value", true}}).ok);
    hold(true);
    auto view = wait_for([](const ManagerView& v) {
        return v.has(kFullscreen) && v.has(kAbove) && v.on_every_desktop();
    });
    EXPECT_TRUE(view.has(kFullscreen) && view.has(kAbove) && view.on_every_desktop())
        << "waited for full screen, above the others, on every desktop: " << view;
    EXPECT_EQ(page_reads(true), std::pair(true, true)) << "the page's reading (on top, every desktop) after entering";

    // Leaving, in the page's order.
    hold(false);
    EXPECT_TRUE(call("plugin:window|set_fullscreen", {{"value", false}}).ok);
    view = wait_for([](const ManagerView& v) {
        return !v.has(kFullscreen) && !v.has(kAbove) && v.desktop && !v.on_every_desktop();
    });
    EXPECT_TRUE(!view.has(kFullscreen) && !view.has(kAbove) && view.desktop && !view.on_every_desktop())
        << "waited for an ordinary window on one desktop: " << view;
    EXPECT_TRUE(view.viewable) << view;
    EXPECT_EQ(page_reads(false), std::pair(false, false)) << "the page's reading (on top, every desktop) after leaving";
}

// A window sent to another desktop is hidden from this one; asking again for
// every desktop, as the kiosk does when it is told, shows it here again.
TEST_F(TerminalWindow, AskingForEveryDesktopBringsBackAWindowSentAway) {
    const auto desktops = cardinals(DefaultRootWindow(x_display()), "_NET_NUMBER_OF_DESKTOPS", XA_CARDINAL);
    ASSERT_FALSE(desktops.empty() || desktops.front() < 2) << "the manager offers a single desktop";
    const auto home = manager_view(xid()).desktop.value_or(0);
    const auto away = home == 0 ? 1 : 0;

    send_to_desktop(xid(), away);
    auto view = wait_for([&](const ManagerView& v) { return v.desktop == away && !v.viewable; });
    ASSERT_TRUE(view.desktop == away && !view.viewable) << "waited for the window on desktop " << away << ": " << view;

    hold(true);
    view = wait_for([](const ManagerView& v) { return v.on_every_desktop() && v.has(kAbove) && v.viewable; });
    EXPECT_TRUE(view.on_every_desktop() && view.has(kAbove) && view.viewable && !view.has(kHidden))
        << "waited for the window back on every desktop, above, shown: " << view;

    // Held, a send to one desktop is only a wish the kiosk answers; let go, it sticks.
    hold(false);
    view = wait_for([](const ManagerView& v) { return !v.has(kAbove) && v.desktop && !v.on_every_desktop(); });
    EXPECT_TRUE(!view.has(kAbove) && view.desktop && !view.on_every_desktop()) << view;
}

TEST_F(TerminalWindow, AClosedWindowRefusesToBeHeld) {
    EXPECT_TRUE(call("plugin:window|destroy").ok);
    for (const auto* command : {"plugin:window|set_always_on_top", "plugin:window|set_visible_on_all_workspaces"}) {
        const auto reply = call(command, {{"value", true}});
        EXPECT_FALSE(reply.ok) << command;
        EXPECT_FALSE(reply.error.empty()) << command;
    }
}

}  // namespace
}  // namespace framework::gtk
