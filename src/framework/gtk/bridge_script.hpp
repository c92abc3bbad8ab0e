#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "framework/core/json.hpp"

namespace framework::gtk {

// The event a close request of the window sends to a page that listens to
// it; the page then closes the window itself (window|destroy).
inline constexpr std::string_view kCloseRequestedEvent = "window-close-requested";

// The event a window sends to a page that listens to it when the window was
// minimised or left full screen, with {minimized, fullscreen}: a page that
// must stay in front puts the window back itself.
inline constexpr std::string_view kWindowStateChangedEvent = "window-state-changed";

// Name of the script message handler the bridge posts to.
inline constexpr std::string_view kMessageHandler = "quolvane";

// Name of the script message handler the page reports each key it receives to.
inline constexpr std::string_view kKeySeenHandler = "quolvaneKey";

// Texts of at least this many characters among a message's arguments, and a
// text answer of at least this many bytes, travel as they are beside the
// message's JSON instead of inside it.
inline constexpr std::size_t kLiftedTextLength = 4096;

// Marks an error text that is in truth the command's answer, its JSON text
// after the mark: how an answer goes back once WebKit has ended the script
// context it takes answers in.
inline constexpr std::string_view kAnswerMark = "\x1f" "answer\x1f";

// Marks an error text that carries a refusal of a kind, {error, kind} as JSON
// after the mark.
inline constexpr std::string_view kKindMark = "\x1f" "kind\x1f";

// The script injected at document start into top-frame documents of the app
// origin: defines `window.__QUOLVANE_SHELL__` {invoke, listen} around the
// invoke key. `invoke` resolves with the command's JSON value and rejects
// with the bare error text as a string, or with {error, kind} for a refusal
// of a kind.
std::string bridge_script(std::string_view invoke_key);

// The script injected beside the bridge that reports each key the page
// receives, from the page's first look at it, before the page's own handlers.
std::string key_seen_script();

// The script that hands one event to the listeners of a page.
std::string event_script(std::string_view event, const Json& payload);

}  // namespace framework::gtk
