#pragma once

#include <string_view>

namespace framework::gtk {

// glibc's variable for the size from which a block gets pages of its own,
// given back to the system when freed.
inline constexpr std::string_view kMmapThresholdVariable = "MALLOC_MMAP_THRESHOLD_";
// Blocks from 1 MiB up: a paint's shadow buffer, a large bridge message.
inline constexpr int kEngineMmapThresholdBytes = 1024 * 1024;
// The script engine's count of runs before its optimising compiler takes a
// function (the engine's own default is 1000).
inline constexpr std::string_view kOptimizeThresholdVariable = "JSC_thresholdForOptimizeAfterWarmUp";
inline constexpr int kOptimizeThreshold = 1500;

// The window runs all day. By default glibc raises its threshold to the size
// of each large block freed, and from then on keeps blocks of that size in its
// heap once they are freed: a buffer used for one paint stays in memory. This
// fixes the threshold for the web processes started from now on (a value
// already in the environment is kept; this process's own heap follows the
// program's memory policy, framework/core/memory_policy.hpp), and turns off the script
// engine's compiler in this process, which only reads the page's messages and
// runs no script. The page's framework sets itself up with loops that run a
// few hundred times, once: with the engine's default they were handed to the
// optimising compiler at every start (2.6 MB of the start's memory), while the
// code a tap runs reaches the higher count during the menu's first render.
// Call before anything of WebKit: the engine reads its options once, when
// WebKit starts it (a data manager is enough). Turned off later, the compiler
// stays off only in name, its tiers still take code that runs often (the
// check of every message with long texts), and its threads crash the process.
void limit_engine_memory();

}  // namespace framework::gtk
