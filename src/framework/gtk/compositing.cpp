/*
 * Decides whether WebKit composites, from the name of the GL renderer behind the default display
 * and an override in the environment. compositing_policy reads the override and, unless that
 * settles it, has display_gl_renderer start EGL, make a short-lived context and read its renderer
 * name. choose_compositing weighs the two without touching the display, so it can be called with
 * plain values. apply_compositing carries a refusal on to other processes through the environment.
 * GDK's display should be open before the renderer is asked for, since EGL otherwise falls back to
 * its own default.
 */
#include "framework/gtk/compositing.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace framework::gtk {
namespace {

constexpr unsigned kGlRenderer = 0x1F01;  // GL_RENDERER
// WebKit's own switch for drawing without compositing, read by its processes as they start.
constexpr const char* kWebKitCompositingOff = "WEBKIT_DISABLE_COMPOSITING_MODE";
// Looked for as substrings of a lowered name, so each entry must itself be in lower case.
constexpr std::array<std::string_view, 6> kSoftwareRenderers = {"llvmpipe", "softpipe", "swrast",
                                                                "swiftshader", "software rasterizer", "lavapipe"};

std::string lower(std::string_view text) {
    std::string out(text);
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can be.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

EGLDisplay default_egl_display() {
    // An extension function, so it is looked up at run time and may be null. Both branches below
    // test it before use.
    auto* get_platform_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    GdkDisplay* display = gdk_display_get_default();
#ifdef GDK_WINDOWING_X11
    if (get_platform_display != nullptr && display != nullptr && GDK_IS_X11_DISPLAY(display)) {
        return get_platform_display(EGL_PLATFORM_X11_KHR, gdk_x11_display_get_xdisplay(display), nullptr);
    }
#endif
#ifdef GDK_WINDOWING_WAYLAND
    if (get_platform_display != nullptr && display != nullptr && GDK_IS_WAYLAND_DISPLAY(display)) {
        return get_platform_display(EGL_PLATFORM_WAYLAND_KHR, gdk_wayland_display_get_wl_display(display), nullptr);
    }
#endif
    // Reached when GDK has no display, its backend is neither of the two above, or the extension
    // is not there.
    return eglGetDisplay(EGL_DEFAULT_DISPLAY);
}

// The renderer of a context made current without a surface on an initialised display.
std::optional<std::string> renderer_of(EGLDisplay display) {
    if (eglBindAPI(EGL_OPENGL_ES_API) == EGL_FALSE) return std::nullopt;
    const EGLint config_attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    // eglChooseConfig can succeed and still find nothing, so the count is checked as well as the
    // result.
    if (eglChooseConfig(display, config_attributes, &config, 1, &configs) == EGL_FALSE || configs < 1) {
        return std::nullopt;
    }
    const EGLint context_attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attributes);
    if (context == EGL_NO_CONTEXT) return std::nullopt;
    std::optional<std::string> renderer;
    // Going without a surface needs support from the EGL driver. If it is refused, the renderer
    // stays empty and the context is still destroyed below.
    if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) != EGL_FALSE) {
        using GetString = const unsigned char* (*)(unsigned);
        auto* get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
        const unsigned char* name = get_string != nullptr ? get_string(kGlRenderer) : nullptr;
        // Copies the name into a string of its own, because the driver owns the text and the
        // context is about to go.
        if (name != nullptr) renderer = reinterpret_cast<const char*>(name);
        // A context that is still current is only marked for deletion by eglDestroyContext, so it
        // is released first.
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglDestroyContext(display, context);
    return renderer;
}

}  // namespace

bool renders_in_software(std::string_view renderer) {
    const std::string name = lower(renderer);
    return std::ranges::any_of(kSoftwareRenderers,
                               [&](std::string_view software) { return name.find(software) != std::string::npos; });
}

CompositingChoice choose_compositing(std::optional<std::string_view> forced,
                                     const std::optional<std::string>& renderer) {
    // No renderer counts the same as a software one: both give NEVER unless "on" is forced.
    const bool hardware = renderer && !renders_in_software(*renderer);
    const auto by_display = hardware ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    if (!forced || forced->empty()) return {by_display, {}};
    if (*forced == "on") return {WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS, {}};
    if (*forced == "off") return {WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, {}};
    // The comparison is case-sensitive, so "ON" ends here: the display's choice stands and the
    // text is handed back for the caller to report.
    return {by_display, std::string(*forced)};
}

std::optional<std::string> display_gl_renderer() {
    EGLDisplay display = default_egl_display();
    if (display == EGL_NO_DISPLAY) return std::nullopt;
    EGLint major = 0;
    EGLint minor = 0;
    if (eglInitialize(display, &major, &minor) == EGL_FALSE) return std::nullopt;
    auto renderer = renderer_of(display);
    eglTerminate(display);
    return renderer;
}

void apply_compositing(WebKitHardwareAccelerationPolicy policy) {
    // TRUE overwrites a value already set. Any other policy leaves the environment as it was, so a
    // switch set by the user stays.
    if (policy == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER) g_setenv(kWebKitCompositingOff, "1", TRUE);
}

WebKitHardwareAccelerationPolicy compositing_policy() {
    const char* forced = std::getenv(std::string(kCompositingVariable).c_str());
    // With "on" or "off" the renderer cannot change the result, so no EGL context is made for it.
    // An empty or unknown value does not decide, and the display is asked.
    const bool decided = forced != nullptr && (std::string_view(forced) == "on" || std::string_view(forced) == "off");
    const auto choice = choose_compositing(forced ? std::optional<std::string_view>(forced) : std::nullopt,
                                           decided ? std::nullopt : display_gl_renderer());
    if (!choice.unknown_forced.empty()) {
        std::fprintf(stderr, "%s=%s no se reconoce (use on u off); se decide por la pantalla.\n",
                     std::string(kCompositingVariable).c_str(), choice.unknown_forced.c_str());
    }
    return choice.policy;
}

}  // namespace framework::gtk
