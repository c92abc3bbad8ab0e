/*
 * Runs a table of forced values and renderer names through choose_compositing and checks both the
 * policy and the text it hands back. No display or environment variable is involved, as the
 * renderer is passed in as a string.
 */
#include "framework/gtk/compositing.hpp"

#include <gtest/gtest.h>

namespace framework::gtk {
namespace {

constexpr auto kOn = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
constexpr auto kOff = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;

TEST(Compositing, FollowsTheRendererUnlessForced) {
    struct Case {
        std::optional<std::string_view> forced;
        std::optional<std::string> renderer;
        WebKitHardwareAccelerationPolicy policy;
        std::string unknown;
    };
    const std::optional<std::string> llvmpipe = "llvmpipe (LLVM 19.1.7, 256 bits)";
    const std::optional<std::string> intel = "Mesa Intel(R) UHD Graphics 620 (KBL GT2)";
    // The mixed-case names show that matching ignores case, and the "on" and "off" rows pair a
    // forced value with a renderer that would have chosen the opposite. An empty forced value
    // behaves as an unset one and is not reported as unknown.
    const std::vector<Case> cases = {
        {std::nullopt, llvmpipe, kOff, ""},
        {std::nullopt, intel, kOn, ""},
        {std::nullopt, "Google SwiftShader", kOff, ""},
        {std::nullopt, "softpipe", kOff, ""},
        {std::nullopt, "Software Rasterizer", kOff, ""},
        {std::nullopt, "NVIDIA GeForce GTX 1050/PCIe/SSE2", kOn, ""},
        {std::nullopt, std::nullopt, kOff, ""},  // no GL at all
        {"", intel, kOn, ""},
        {"on", llvmpipe, kOn, ""},
        {"on", std::nullopt, kOn, ""},
        {"off", intel, kOff, ""},
        {"ON", intel, kOn, "ON"},  // unknown text: the display decides, and the text is told
        {"si", llvmpipe, kOff, "si"},
    };
    for (const auto& c : cases) {
        const auto choice = choose_compositing(c.forced, c.renderer);
        // Prints the inputs on failure, with a placeholder for an absent one, since the rows have
        // no names.
        EXPECT_EQ(choice.policy, c.policy) << c.forced.value_or("(unset)") << " / " << c.renderer.value_or("(none)");
        EXPECT_EQ(choice.unknown_forced, c.unknown) << c.forced.value_or("(unset)");
    }
}

}  // namespace
}  // namespace framework::gtk
