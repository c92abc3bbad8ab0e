#pragma once

#include <gdk/gdk.h>

namespace framework::gtk {

// Where the window manager keeps a toplevel: above the others, and on every
// desktop. Read from the manager's own properties of the window, since GDK 3
// on X11 never reports "above" and reports "sticky" only from a manager that
// lists it beside the every-desktop number (openbox gives the number alone).
struct ManagerHold {
    bool above = false;
    bool on_all_desktops = false;
};

// The hold as the manager has it now; nothing held for a window it does not
// manage. Other backends than X11 answer from GDK's state.
ManagerHold manager_hold(GdkWindow* window);

// Whether a change of this property of the window may change its hold.
bool is_hold_property(GdkAtom property);

}  // namespace framework::gtk
