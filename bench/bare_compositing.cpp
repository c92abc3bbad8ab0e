// The program's own compositing choice, for the C reference window: the same mode as ours.
#include <webkit2/webkit2.h>

#include "framework/gtk/compositing.hpp"

extern "C" WebKitHardwareAccelerationPolicy bare_compositing_policy(void) {
    const auto policy = framework::gtk::compositing_policy();
    framework::gtk::apply_compositing(policy);
    return policy;
}
