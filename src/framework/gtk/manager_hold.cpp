/*
 * Tells whether a window is held above the others or shown on all desktops. On X11 the answer is
 * read from the window's own properties at each call; on other backends it comes from the state
 * GDK tracks. The property check matches the same two names that the X11 path reads, so a property
 * change can be tested for its bearing on the answer.
 */
#include "framework/gtk/manager_hold.hpp"

#include <gdk/gdkx.h>

#include <vector>

namespace framework::gtk {
namespace {

constexpr const char* kStateProperty = "_NET_WM_STATE";
constexpr const char* kDesktopProperty = "_NET_WM_DESKTOP";
constexpr const char* kAboveState = "_NET_WM_STATE_ABOVE";
constexpr const char* kStickyState = "_NET_WM_STATE_STICKY";
// The desktop number of a window shown on every desktop.
constexpr gulong kAllDesktops = 0xFFFFFFFFUL;
// More states than any manager lists at once.
constexpr gulong kMostStates = 64;

// One property of the window as its elements; GDK hands atoms over as GdkAtom
// and cardinals as longs.
template <typename Element>
std::vector<Element> property_of(GdkWindow* window, const char* name, const char* type) {
    GdkAtom actual = GDK_NONE;
    gint format = 0;
    gint bytes = 0;
    guchar* data = nullptr;
    std::vector<Element> elements;
    // On failure or an absent property the vector stays empty, so the caller's loops leave the
    // flags false.
    if (gdk_property_get(window, gdk_atom_intern_static_string(name), gdk_atom_intern_static_string(type), 0,
                         kMostStates * sizeof(Element), FALSE, &actual, &format, &bytes, &data) &&
        data != nullptr && bytes > 0) {
        const auto* first = reinterpret_cast<const Element*>(data);
        // The length is in bytes: with 8-byte elements, 16 bytes give two.
        elements.assign(first, first + static_cast<std::size_t>(bytes) / sizeof(Element));
    }
    g_free(data);
    return elements;
}

}  // namespace

ManagerHold manager_hold(GdkWindow* window) {
    if (window == nullptr) return {};
    if (!GDK_IS_X11_WINDOW(window)) {
        const auto state = gdk_window_get_state(window);
        return {(state & GDK_WINDOW_STATE_ABOVE) != 0, (state & GDK_WINDOW_STATE_STICKY) != 0};
    }
    ManagerHold hold;
    const GdkAtom above = gdk_atom_intern_static_string(kAboveState);
    const GdkAtom sticky = gdk_atom_intern_static_string(kStickyState);
    for (const GdkAtom state : property_of<GdkAtom>(window, kStateProperty, "ATOM")) {
        if (state == above) hold.above = true;
        if (state == sticky) hold.on_all_desktops = true;
    }
    for (const gulong desktop : property_of<gulong>(window, kDesktopProperty, "CARDINAL")) {
        // A 32-bit value may arrive sign-extended in a 64-bit long; the mask compares the low 32
        // bits only. Desktop 2 stays 2 and does not match.
        if ((desktop & kAllDesktops) == kAllDesktops) hold.on_all_desktops = true;
    }
    return hold;
}

bool is_hold_property(GdkAtom property) {
    return property == gdk_atom_intern_static_string(kStateProperty) ||
           property == gdk_atom_intern_static_string(kDesktopProperty);
}

}  // namespace framework::gtk
