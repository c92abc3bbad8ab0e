/*
 * Checks which application identifiers may call which commands, first by asking command_admitted
 * directly and then by sending calls through a framework::Application with command_gate installed.
 * The sweep over the table derives its expected answers from the rows, while the edge names and
 * label cases spell theirs out.
 */
#include "command_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "lib/command_gate.hpp"
#include "testing/test_support.hpp"
#include "zelto_updater/update_state.hpp"

namespace orvix {
namespace {

using framework::Json;

// Four identifiers are known. The last shares a prefix with one of them and must be refused for
// each row, which a prefix match would get wrong.
const char* const kIdentifiers[] = {"com.quolvane.zelto", "com.quolvane.zelto.dev", "com.quolvane.orvix",
                                    "com.quolvane.orvix.dev", "com.quolvane.orvix.beta"};

bool is_terminal_identifier(std::string_view id) {
    return id == "com.quolvane.orvix" || id == "com.quolvane.orvix.dev";
}

TEST(CommandGate, EveryCommandOfTheTableUnderEveryIdentifier) {
    for (const char* identifier : kIdentifiers) {
        const bool known = std::string_view(identifier) != "com.quolvane.orvix.beta";
        for (const auto& row : command_table()) {
            SCOPED_TRACE(std::string(identifier) + " " + std::string(row.name));
            bool expected = false;
            if (known) {
                // A row marked both passes on either side. print_receipt is register_only, so it
                // is expected under com.quolvane.zelto and refused under com.quolvane.orvix.
                expected = is_terminal_identifier(identifier) ? row.admitted != Admission::register_only
                                                              : row.admitted != Admission::terminal_only;
            }
            EXPECT_EQ(command_admitted(identifier, row.name), expected);
        }
    }
}

TEST(CommandGate, EdgeNames) {
    struct Case {
        const char* name;
        bool register_admits;
        bool terminal_admits;
    };
    // The two sides treat unknown names differently. The register admits no_such_command and even
    // the empty name, and refuses names that begin with orvix_device_, so orvix_devic, one letter
    // short, still passes. The terminal admits listed names only, compared exactly: a capital
    // letter or a trailing space is enough to refuse.
    const Case cases[] = {
        {"orvix_device_x", false, false},       {"orvix_device_", false, false},
        {"orvix_devic", true, false},           {"Load_scoped_state", true, false},
        {"load_scoped_state ", true, false},    {"no_such_command", true, false},
        {"", true, false},                      {"print_receipt", true, false},
        {"load_demo_state", true, false},       {"quolvane_request", true, false},
        {"orvix_device_status", false, true},   {"load_scoped_state", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(command_admitted("com.quolvane.zelto", c.name), c.register_admits);
        EXPECT_EQ(command_admitted("com.quolvane.zelto.dev", c.name), c.register_admits);
        EXPECT_EQ(command_admitted("com.quolvane.orvix", c.name), c.terminal_admits);
        EXPECT_EQ(command_admitted("com.quolvane.orvix.dev", c.name), c.terminal_admits);
        // Identifiers are matched whole: one extra character after a known identifier, or no
        // identifier, refuses even load_scoped_state.
        EXPECT_FALSE(command_admitted("com.quolvane.zelto.dev2", c.name));
        EXPECT_FALSE(command_admitted("", c.name));
    }
}

TEST(CommandGate, TerminalSetIsTheTableRowsAdmittedOnTheTerminal) {
    std::set<std::string_view> from_table;
    for (const auto& row : command_table()) {
        if (row.admitted != Admission::register_only) from_table.insert(row.name);
    }
    const std::set<std::string_view> gate(kTerminalCommands.begin(), kTerminalCommands.end());
    // The set drops duplicates, so this counts distinct names: 16 rows marked both and four marked
    // terminal_only. A new terminal command changes the number as well as both lists.
    EXPECT_EQ(gate.size(), 20u);
    EXPECT_EQ(gate, from_table);
}

TEST(CommandGate, LabelsAndTheAnswersThatFollow) {
    struct Case {
        const char* identifier;
        const char* command;
        const char* label;
        const char* error;  // null when the call resolves
    };
    // Labels are case-sensitive, so Main is refused where main passes. A name the register admits
    // but the table lacks, such as orvix_devic, gets the framework's "not found" text, while
    // orvix_device_status is stopped by the gate itself.
    const Case cases[] = {
        {"com.quolvane.orvix", "get_zelto_update_status", "main", nullptr},
        {"com.quolvane.orvix", "get_zelto_update_status", "settings", "Esta operación no está disponible en esta aplicación."},
        {"com.quolvane.orvix", "get_zelto_update_status", "Main", "Esta operación no está disponible en esta aplicación."},
        {"com.quolvane.orvix", "print_receipt", "main", "Esta operación no está disponible en esta aplicación."},
        {"com.quolvane.zelto", "orvix_device_status", "main", "Esta operación no está disponible en esta aplicación."},
        {"com.quolvane.zelto", "orvix_devic", "main", "command orvix_devic not found"},
        {"com.quolvane.zelto", "Load_scoped_state", "main", "command Load_scoped_state not found"},
        {"com.quolvane.zelto", "get_zelto_update_status", "other", "Esta operación no está disponible en esta aplicación."},
        {"com.example.other", "get_zelto_update_status", "main", "Esta operación no está disponible en esta aplicación."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.identifier) + " " + c.command + " " + c.label);
        testing::ReplyLog log;
        {
            framework::Application app(testing::test_config(c.identifier), nullptr);
            // get_zelto_update_status looks its state up under this name, so the resolving case
            // needs it registered.
            app.states().manage("state", *new_update_state("/tmp", "com.quolvane.orvix"));
            app.set_command_handler(command_gate);
            app.invoke(testing::make_call(c.command, Json::object(), log.responder(c.command), c.label));
            app.wait_until_answered();
        }
        const auto replies = log.replies();
        // An assertion, because the lines below index the first reply.
        ASSERT_EQ(replies.size(), 1u);
        if (c.error == nullptr) {
            EXPECT_TRUE(replies[0].ok) << replies[0].error;
        } else {
            EXPECT_FALSE(replies[0].ok);
            EXPECT_EQ(replies[0].error, c.error);
        }
    }
}

}  // namespace
}  // namespace orvix
