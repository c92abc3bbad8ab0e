#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "command_table.hpp"
#include "testing/test_support.hpp"

namespace orvix::testing {

// Runs one call of the table's command `name` on a task, as the dispatcher
// does after the command gate, and returns its single reply.
inline framework::Reply run_table_command(std::string_view name, framework::Json args,
                                          std::string identifier = "com.quolvane.orvix") {
    const auto table = command_table();
    const auto row = std::ranges::find(table, name, &CommandRow::name);
    EXPECT_NE(row, table.end());
    if (row == table.end()) return {};
    ReplyLog log;
    {
        framework::Application app(test_config(std::move(identifier)), nullptr);
        auto call = make_call(std::string(name), std::move(args), log.responder(std::string(name)));
        app.runtime().spawn([row, &app, call = std::move(call)] { run_command(*row, app, call); });
        app.runtime().join();
    }
    const auto replies = log.replies();
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? framework::Reply{} : replies.front();
}

}  // namespace orvix::testing
