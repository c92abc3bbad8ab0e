#include "window_commands/window_commands.hpp"

#include <gtest/gtest.h>

#include "framework/host/headless_window.hpp"
#include "command_table.hpp"
#include "lib/operation_gate.hpp"
#include "testing/test_support.hpp"

namespace orvix {
namespace {

using framework::Json;

// The register's window commands, called through the gate as the page does.
class ShellCommandsTest : public ::testing::Test {
protected:
    framework::Reply call(const char* command) {
        testing::ReplyLog log;
        {
            framework::Application app(testing::test_config("com.quolvane.zelto"), nullptr);
            app.set_command_handler(command_gate);
            app.invoke(testing::make_call(command, Json::object(), log.responder(command), "main", window_));
            app.wait_until_answered();
        }
        const auto replies = log.replies();
        EXPECT_EQ(replies.size(), 1u);
        return replies.empty() ? framework::Reply{} : replies.front();
    }

    void TearDown() override { EXPECT_EQ(operation_gate_view().active, 0u); }

    std::shared_ptr<framework::HeadlessWindow> window_ = std::make_shared<framework::HeadlessWindow>("main");
};

TEST_F(ShellCommandsTest, PrintReceiptAsksOnceAndCountsItselfOff) {
    const auto reply = call("print_receipt");
    EXPECT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value, nullptr);
    EXPECT_EQ(window_->snapshot().print_requests, 1);
}

TEST_F(ShellCommandsTest, PrintReceiptWhileAnUpdateInstallsOpensNoDialog) {
    auto hold = take_install_hold();
    ASSERT_TRUE(hold);
    const auto reply = call("print_receipt");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, kUpdateInstallingText);
    EXPECT_EQ(window_->snapshot().print_requests, 0);
}

TEST_F(ShellCommandsTest, FocusAfterSignInRestoresAMinimisedWindow) {
    ASSERT_TRUE(window_->minimize());
    const auto reply = call("focus_zelto_after_auth");
    EXPECT_TRUE(reply.ok) << reply.error;
    const auto state = window_->snapshot();
    EXPECT_FALSE(state.minimized);
    EXPECT_TRUE(state.visible);
    EXPECT_TRUE(state.focused);
}

TEST_F(ShellCommandsTest, PrintReceiptRefusedByTheWindowAnswersItsTextAndCountsItselfOff) {
    window_->fail_operation("print", "no se pudo abrir el diálogo de impresión");
    const auto reply = call("print_receipt");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, "no se pudo abrir el diálogo de impresión");
    EXPECT_EQ(window_->snapshot().requests, std::vector<std::string>{"print"});
}

// The window is brought back step by step; the first step the desktop
// refuses ends the command with the register's text, and no later step runs.
TEST_F(ShellCommandsTest, FocusAfterSignInStopsAtTheFirstRefusedStep) {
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
