/*
 * Runs the command through the command table with substitute program lists, and judges the launch
 * by the files that `touch` leaves in a temporary folder. One test covers the choice of program
 * and the passing of its argument, the other a list where nothing can start.
 */
#include "serial_printers/bluetooth_settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "testing/command_runner.hpp"
#include "testing/test_support.hpp"

namespace orvix {
namespace {

using namespace std::chrono_literals;

class BluetoothSettings : public ::testing::Test {
protected:
    // The override is global to the process, so it is dropped after each test to keep it from
    // reaching the next.
    void TearDown() override { set_bluetooth_settings_programs_for_testing(std::nullopt); }

    static framework::Reply open() {
        return testing::run_table_command("open_bluetooth_settings", framework::Json::object());
    }

    testing::TempFolder folder_;
};

// The command does not wait for the program, so the file may come after the reply. This polls up
// to 500 times at 10 ms, about 5 seconds, before the last check decides.
bool appears(const std::filesystem::path& file) {
    for (int i = 0; i < 500 && !std::filesystem::exists(file); ++i) std::this_thread::sleep_for(10ms);
    return std::filesystem::exists(file);
}

TEST_F(BluetoothSettings, TheFirstProgramFoundStartsWithItsArgumentsAsGiven) {
    // The argument would run a command if a shell ever saw it.
    const auto file = folder_.path() / "abierto; touch hecho";
    // The first entry does not exist and the second is a bare name rather than an absolute path,
    // so both must be passed over. The third must start, and the fourth must then never be tried.
    set_bluetooth_settings_programs_for_testing(std::vector<SettingsProgram>{
        {(folder_.path() / "no-existe").string(), {}},
        {"touch", {(folder_.path() / "relativo").string()}},
        {"/usr/bin/touch", {file.string()}},
        {"/usr/bin/touch", {(folder_.path() / "segundo").string()}},
    });
    const auto reply = open();
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_TRUE(reply.value.is_null());
    EXPECT_TRUE(appears(file));
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "hecho"));
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "relativo"));
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "segundo"));
}

TEST_F(BluetoothSettings, NoProgramFoundGivesTheText) {
    // A missing file and a directory: the second path exists but cannot be executed, so existence
    // alone must not count as a start.
    set_bluetooth_settings_programs_for_testing(std::vector<SettingsProgram>{
        {(folder_.path() / "no-existe").string(), {}},
        {folder_.path().string(), {}},
    });
    const auto reply = open();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, kBluetoothSettingsText);
}

}  // namespace
}  // namespace orvix
