/*
 * Ends the process at a chosen step when an environment variable, read afresh on each call, asks
 * for it.
 */
#include "lib/crash_point.hpp"

#include <csignal>
#include <cstdlib>

namespace orvix {
namespace {

constexpr std::string_view kCrashVariable = "QUOLVANE_TEST_CRASH_AT";
constexpr std::string_view kSavedPrefix = "saved:";
constexpr std::string_view kRepliedPrefix = "replied:";

}  // namespace

void crash_point(CrashStep step, std::string_view subject, std::string_view other) {
    const char* chosen = std::getenv(kCrashVariable.data());
    if (chosen == nullptr) return;
    const std::string_view wanted(chosen);
    const auto prefix = step == CrashStep::saved ? kSavedPrefix : kRepliedPrefix;
    if (!wanted.starts_with(prefix)) return;
    const auto text = wanted.substr(prefix.size());
    // An empty text is found in every string, so "saved:" alone would otherwise end the program at
    // its first save.
    if (text.empty()) return;
    if (subject.find(text) == std::string_view::npos && other.find(text) == std::string_view::npos) return;
    std::raise(SIGKILL);
}

}  // namespace orvix
