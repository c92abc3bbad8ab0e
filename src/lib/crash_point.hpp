#pragma once

#include <string_view>

namespace orvix {

// The moments a crash test may end the program at: a scoped-state save once
// committed, a device request once its reply has arrived.
enum class CrashStep { saved, replied };

#ifdef QUOLVANE_TEST_HOOKS
// Test builds only: ends the program with SIGKILL, no clean-up at all, when
// QUOLVANE_TEST_CRASH_AT is "<step>:<text>" for this step and one of the
// subjects (a save's key or payload, a request's path) contains the text.
void crash_point(CrashStep step, std::string_view subject, std::string_view other = {});
#else
inline void crash_point(CrashStep, std::string_view, std::string_view = {}) {}
#endif

}  // namespace orvix
