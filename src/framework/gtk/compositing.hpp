#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

namespace framework::gtk {

// Forces WebKit's compositing: "on" or "off"; unset (or empty) lets the
// display decide.
inline constexpr std::string_view kCompositingVariable = "QUOLVANE_COMPOSITING";

// Whether a GL renderer's name is one that draws on the CPU (llvmpipe,
// softpipe, swrast, SwiftShader...): compositing through it costs more than
// it saves.
bool renders_in_software(std::string_view renderer);

// The policy for a forced value (the variable's text, if set) and the
// display's GL renderer (none when the display offers no GL): a forced "on" or
// "off" wins; otherwise compositing runs only on a hardware renderer.
// Answers the text of a forced value it does not know as the error.
struct CompositingChoice {
    WebKitHardwareAccelerationPolicy policy;
    std::string unknown_forced;  // empty unless the forced value was neither "on" nor "off"
};
CompositingChoice choose_compositing(std::optional<std::string_view> forced,
                                     const std::optional<std::string>& renderer);

// The GL renderer the default display's EGL answers, or none.
std::optional<std::string> display_gl_renderer();

// The policy for this process: QUOLVANE_COMPOSITING, else the display's
// renderer (asked only when nothing is forced).
WebKitHardwareAccelerationPolicy compositing_policy();

// Makes a policy without compositing hold for the web processes too: with the
// settings' policy alone, WebKit's non-composited view never answers a
// snapshot (WebDriver's screenshots wait forever). Call before any web
// process starts.
void apply_compositing(WebKitHardwareAccelerationPolicy policy);

}  // namespace framework::gtk
