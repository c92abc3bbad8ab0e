/*
 * Runs the two window commands through the command table on a headless window that records what it
 * was asked to do. The tests compare the reply with the window's snapshot, and make single
 * operations fail to reach the error paths. After each test TearDown checks that no command is
 * still counted in the operation gate.
 */
#include "window_commands/window_commands.hpp"

#include <gtest/gtest.h>

#include "framework/host/headless_window.hpp"
#include "lib/operation_gate.hpp"
#include "testing/command_runner.hpp"

namespace orvix {
namespace {

using framework::Json;

// The register's window commands as the table runs them, on its window.
class WindowCommandsTest : public ::testing::Test {
protected:
    // Passes window_ as it is at the time of the call, so a test may replace or prepare the window
    // first.
    framework::Reply call(const char* command) {
        return testing::run_table_command(command, Json::object(), "com.quolvane.zelto", "main", window_);
    }

    void TearDown() override { EXPECT_EQ(operation_gate_view().active, 0u); }

    std::shared_ptr<framework::HeadlessWindow> window_ = std::make_shared<framework::HeadlessWindow>("main");
};

TEST_F(WindowCommandsTest, PrintReceiptAsksOnceAndCountsItselfOff) {
    const auto reply = call("print_receipt");
    EXPECT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value, nullptr);
    EXPECT_EQ(window_->snapshot().print_requests, 1);
}

TEST_F(WindowCommandsTest, PrintReceiptWhileAnUpdateInstallsOpensNoDialog) {
    // The hold must outlive the call; the zero print requests show that the gate is asked before
    // the window is.
    auto hold = take_install_hold();
    ASSERT_TRUE(hold);
    const auto reply = call("print_receipt");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, kUpdateInstallingText);
    EXPECT_EQ(window_->snapshot().print_requests, 0);
}

TEST_F(WindowCommandsTest, FocusAfterSignInRestoresAMinimisedWindow) {
    // Starts from a minimised window, so the three state checks can only pass if the command
    // changed it.
    ASSERT_TRUE(window_->minimize());
    const auto reply = call("focus_zelto_after_auth");
    EXPECT_TRUE(reply.ok) << reply.error;
    const auto state = window_->snapshot();
    EXPECT_FALSE(state.minimized);
    EXPECT_TRUE(state.visible);
    EXPECT_TRUE(state.focused);
}

TEST_F(WindowCommandsTest, PrintReceiptRefusedByTheWindowAnswersItsTextAndCountsItselfOff) {
    // The window's own text has to come back unchanged, and TearDown shows that the gate was
    // released on this path too.
    window_->fail_operation("print", "no se pudo abrir el diálogo de impresión");
    const auto reply = call("print_receipt");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, "no se pudo abrir el diálogo de impresión");
    EXPECT_EQ(window_->snapshot().requests, std::vector<std::string>{"print"});
}

// The window is brought back step by step; the first step the desktop
// refuses ends the command with the register's text, and no later step runs.
TEST_F(WindowCommandsTest, FocusAfterSignInStopsAtTheFirstRefusedStep) {
    const struct {
        const char* refused;
        std::vector<std::string> requests;
    } cases[] = {
        {"unminimize", {"unminimize"}},
        {"show", {"unminimize", "show"}},
        {"set_focus", {"unminimize", "show", "set_focus"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refused);
        // A new window for each row, since the recorded requests and the forced failure would
        // otherwise carry over.
        window_ = std::make_shared<framework::HeadlessWindow>("main");
        window_->fail_operation(c.refused, "refused by the desktop");
        const auto reply = call("focus_zelto_after_auth");
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.error, kReturnToZeltoText);
        EXPECT_EQ(window_->snapshot().requests, c.requests);
    }
}

}  // namespace
}  // namespace orvix
