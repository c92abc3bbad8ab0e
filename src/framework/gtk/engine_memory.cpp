#include "framework/gtk/engine_memory.hpp"

#include <jsc/jsc.h>

#include <string>

namespace framework::gtk {
namespace {

// For the processes started from now on, unless the environment already names a value.
void inherit_unless_set(std::string_view variable, int value) {
    g_setenv(std::string(variable).c_str(), std::to_string(value).c_str(), FALSE);
}

}  // namespace

void limit_engine_memory() {
    inherit_unless_set(kMmapThresholdVariable, kEngineMmapThresholdBytes);
    inherit_unless_set(kOptimizeThresholdVariable, kOptimizeThreshold);
    jsc_options_set_boolean(JSC_OPTIONS_USE_JIT, FALSE);
}

}  // namespace framework::gtk
