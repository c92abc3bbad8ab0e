/*
 * Sets three process-wide parameters of glibc's malloc, one mallopt call each.
 */
#include "framework/core/memory_policy.hpp"

#include <malloc.h>

namespace framework {

void set_memory_policy() {
    mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
    mallopt(M_TOP_PAD, 0);
    mallopt(M_ARENA_MAX, kHeaps);
}

}  // namespace framework
