#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "command_table.hpp"
#include "testing/test_support.hpp"

namespace orvix::testing {

// Runs one call of `row` on a task, as the dispatcher does after the command
// gate, and returns its single reply. `label` and `window` are the calling
// window's, for commands that act on it.
inline framework::Reply run_table_command(const CommandRow& row, framework::Json args,
                                          std::string identifier = "com.quolvane.orvix", std::string label = "main",
                                          std::shared_ptr<framework::Window> window = nullptr) {
    ReplyLog log;
    {
        framework::Application app(test_config(std::move(identifier)), nullptr);
        auto call = make_call(std::string(row.name), std::move(args), log.responder(std::string(row.name)),
                              std::move(label), std::move(window));
        app.runtime().spawn([&row, &app, call = std::move(call)] { run_command(row, app, call); });
        app.runtime().join();
    }
    const auto replies = log.replies();
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? framework::Reply{} : replies.front();
}

// The same for the table's command `name`.
inline framework::Reply run_table_command(std::string_view name, framework::Json args,
                                          std::string identifier = "com.quolvane.orvix", std::string label = "main",
                                          std::shared_ptr<framework::Window> window = nullptr) {
    const auto table = command_table();
    const auto row = std::ranges::find(table, name, &CommandRow::name);
    EXPECT_NE(row, table.end());
    if (row == table.end()) return {};
    return run_table_command(*row, std::move(args), std::move(identifier), std::move(label), std::move(window));
}

}  // namespace orvix::testing
