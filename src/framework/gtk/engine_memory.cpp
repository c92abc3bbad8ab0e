#include "framework/gtk/engine_memory.hpp"

#include <jsc/jsc.h>
#include <malloc.h>

#include <string>

namespace framework::gtk {

void limit_engine_memory() {
    const std::string variable(kMmapThresholdVariable);
    g_setenv(variable.c_str(), std::to_string(kMmapThresholdBytes).c_str(), FALSE);
    const std::string optimize(kOptimizeThresholdVariable);
    g_setenv(optimize.c_str(), std::to_string(kOptimizeThreshold).c_str(), FALSE);
    mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
    jsc_options_set_boolean(JSC_OPTIONS_USE_JIT, FALSE);
}

}  // namespace framework::gtk
