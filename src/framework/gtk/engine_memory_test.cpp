/*
 * Checks, against the process's real environment, that limit_engine_memory fills in an unset
 * threshold variable and leaves a set one alone.
 */
#include "framework/gtk/engine_memory.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

namespace framework::gtk {
namespace {

std::string variable_value(std::string_view name) {
    const char* value = g_getenv(std::string(name).c_str());
    // A std::string cannot be built from null, so an unset variable becomes a readable mismatch.
    return value != nullptr ? value : "(unset)";
}

// The web processes inherit the values; one the user set stays theirs.
TEST(EngineMemory, SetsTheEnginesVariablesUnlessAlreadySet) {
    const std::string mmap(kMmapThresholdVariable);
    const std::string optimize(kOptimizeThresholdVariable);
    g_unsetenv(mmap.c_str());
    g_setenv(optimize.c_str(), "1000", TRUE);

    limit_engine_memory();

    EXPECT_EQ(variable_value(kMmapThresholdVariable), "1048576");
    EXPECT_EQ(variable_value(kOptimizeThresholdVariable), "1000");
    // With the preset 1000 gone, the second call writes 1500.
    g_unsetenv(optimize.c_str());
    limit_engine_memory();
    EXPECT_EQ(variable_value(kOptimizeThresholdVariable), "1500");
    g_unsetenv(mmap.c_str());
    g_unsetenv(optimize.c_str());
}

}  // namespace
}  // namespace framework::gtk
