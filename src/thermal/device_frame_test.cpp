/*
 * Runs real jobs through run_on_device_thread and checks what the caller gets back, when the busy
 * flag and the gate entry come free, and which thread does the work. Tests that need a job still
 * in flight use HeldWorker, whose futures tell when the worker has started and let the test choose
 * when it ends. Flags and gate are shared by the whole process, so a test must leave them free for
 * the next one.
 */
#include "thermal/device_frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <system_error>
#include <thread>

#include "lib/operation_gate.hpp"

namespace orvix {
namespace {

using framework::Json;
using namespace std::chrono_literals;

// Short spans let the timeout test finish in 300 ms instead of a print's 10 s. The busy flag
// belongs to the operation, not to the command object, so this shares its flag with
// kPrintThermalTcp, and kQuickListing shares one with kListUsbPrinters.
constexpr DeviceCommand kQuickPrint{DeviceOperation::network_print, 300ms, "No se pudo completar el envío a la impresora"};
constexpr DeviceCommand kQuickListing{DeviceOperation::usb_listing, 300ms, "No se pudo consultar USB en Windows"};

// A worker that waits until the test lets it go.
struct HeldWorker {
    // Set by the test to let the worker return. It must be declared before `released`, whose
    // initializer takes the future from it.
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
    // Set from inside the worker, so once `started` is ready the job is known to hold its flag and
    // gate entry.
    std::promise<void> started_promise;
    std::future<void> started = started_promise.get_future();
    // Set just before the worker returns, which is still before the job gives back flag and gate.
    std::promise<void> ended_promise;
    std::future<void> ended = ended_promise.get_future();

    // The closure keeps a pointer to this object, so the HeldWorker must outlive the job. It
    // serves one job only, because setting a promise twice throws.
    DeviceWork work(CommandResult result) {
        auto answer = std::make_shared<const CommandResult>(std::move(result));
        return [this, answer] {
            started_promise.set_value();
            released.wait();
            ended_promise.set_value();
            return *answer;
        };
    }
};

// Makes the blocking call on a second thread so that the test can act while the job runs.
// `command` is captured by reference and must outlive the future; the callers pass namespace-scope
// constants.
std::future<CommandResult> run_async(const DeviceCommand& command, DeviceWork work) {
    return std::async(std::launch::async,
                      [&command, work = std::move(work)]() mutable { return run_on_device_thread(command, std::move(work)); });
}

// Waits until the operation's flag and the gate are free again.
void wait_until_idle(const DeviceCommand& command) {
    // Up to 500 rounds with 10 ms pauses, about 5 s. A job gives back its gate entry before its
    // flag, so a count of zero does not yet prove the flag free; an empty job of the same
    // operation probes that.
    for (int i = 0; i < 500; ++i) {
        if (operation_gate_view().active == 0) {
            const auto probe = run_on_device_thread(command, [] { return CommandResult(nullptr); });
            if (probe) return;
        }
        std::this_thread::sleep_for(10ms);
    }
    FAIL() << "the operation stayed busy";
}

class DeviceFrameTest : public ::testing::Test {
protected:
    // A count above zero here means that a job of the finished test still holds its gate entry.
    void TearDown() override { EXPECT_EQ(operation_gate_view().active, 0u); }
};

TEST_F(DeviceFrameTest, WorkerResultReachesTheCommandUnchanged) {
    std::atomic<std::uint64_t> active_inside{0};
    auto ok = run_on_device_thread(kPrintThermalTcp, [&] {
        // Read on the device thread while the job holds its gate entry, hence the count of 1
        // expected below.
        active_inside = operation_gate_view().active;
        return to_command_result(PrintResult{5, "127.0.0.1:9100"});
    });
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(ok->dump(), R"({"bytesSent":5,"endpoint":"127.0.0.1:9100"})");
    EXPECT_EQ(active_inside.load(), 1u);

    auto failed = run_on_device_thread(kPrintThermalTcp, [] { return to_command_result(std::unexpected(std::string("Texto propio del trabajador"))); });
    EXPECT_EQ(failed.error(), "Texto propio del trabajador");
}

TEST_F(DeviceFrameTest, WorkerThatThrowsAnswersTheFallbackTextAndFreesItsOperation) {
    // The return type is spelled out because a lambda that only throws would deduce void, which
    // does not fit DeviceWork.
    const auto thrown = run_on_device_thread(kOpenBluetoothSettings, []() -> CommandResult {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    EXPECT_EQ(thrown.error(), kOpenBluetoothSettings.fallback_text);
    // This second run gets through only if the job that threw gave its flag back.
    EXPECT_TRUE(run_on_device_thread(kOpenBluetoothSettings, [] { return CommandResult(nullptr); }).has_value());
}

TEST_F(DeviceFrameTest, SecondJobOfTheSameOperationIsBusyWhileOtherOperationsRun) {
    HeldWorker first;
    auto running = run_async(kPrintThermalTcp, first.work(Json("primero")));
    // Without this wait the second request could take the flag first and the roles would swap.
    first.started.wait();

    std::atomic<bool> second_ran{false};
    const auto second = run_on_device_thread(kPrintThermalTcp, [&] {
        second_ran = true;
        return CommandResult(nullptr);
    });
    EXPECT_EQ(second.error(), kDeviceBusyText);
    EXPECT_FALSE(second_ran.load());
    EXPECT_EQ(operation_gate_view().active, 1u);  // the refused request left no count behind

    // A listing of another kind, and prints of the other transports, run meanwhile.
    for (const auto* other : {&kListUsbPrinters, &kPrintThermalUsb, &kPrintThermalSerial, &kPrintThermalWindows}) {
        EXPECT_EQ(run_on_device_thread(*other, [] { return CommandResult(Json::array()); })->dump(), "[]");
    }

    first.go.set_value();
    // The refusal and the other jobs in between must not disturb the first job's own answer.
    EXPECT_EQ(running.get()->get<std::string>(), "primero");
}

TEST_F(DeviceFrameTest, TimeoutAnswersAtTheWaitWhileTheWorkerKeepsFlagAndGate) {
    HeldWorker late;
    const auto asked = DeviceClock::now();
    // Returns after about 300 ms with the worker still blocked on `released`.
    const auto answer = run_on_device_thread(kQuickPrint, late.work(Json("tarde")));
    const auto waited = DeviceClock::now() - asked;
    EXPECT_EQ(answer.error(), kDeviceTimeoutText);
    // The lower bound shows that the whole span was waited; the 2 s above it leave room for a slow
    // scheduler.
    EXPECT_GE(waited, kQuickPrint.span);
    EXPECT_LT(waited, kQuickPrint.span + 2s);

    // The worker still runs: its flag and its gate entry stay taken.
    EXPECT_EQ(run_on_device_thread(kQuickPrint, [] { return CommandResult(nullptr); }).error(), kDeviceBusyText);
    EXPECT_EQ(operation_gate_view().active, 1u);
    // The gate entry of the abandoned job is what keeps an installation from starting.
    EXPECT_EQ(take_install_hold().error(), kOperationRunningText);
    EXPECT_TRUE(run_on_device_thread(kQuickListing, [] { return CommandResult(nullptr); }).has_value());

    // Its late result is dropped; then flag and gate are free again.
    late.go.set_value();
    // This signal comes from inside the worker, so the polling that follows covers the stretch
    // until the job has released flag and gate.
    late.ended.wait();
    wait_until_idle(kQuickPrint);
    EXPECT_TRUE(take_install_hold().has_value());
}

TEST_F(DeviceFrameTest, CopiesBackToBackAreNeverRefusedAsBusy) {
    for (int copy = 0; copy < 50; ++copy) {
        // Starts right after the previous answer arrived. If a job sent its result before giving
        // back its flag, some of these passes could be refused as busy.
        const auto printed = run_on_device_thread(kPrintThermalUsb, [] { return to_command_result(PrintResult{2, "USB:x"}); });
        ASSERT_TRUE(printed.has_value()) << "copy " << copy << ": " << printed.error();
        EXPECT_EQ(operation_gate_view().active, 0u);
    }
}

TEST_F(DeviceFrameTest, InstallerHoldRefusesEveryDeviceCommandWithoutTakingAFlag) {
    {
        // The hold lives in this inner scope, so it is gone before the second loop. While it
        // lasts, run_on_device_thread fails at the gate, before it touches a flag or starts a
        // thread.
        auto hold = take_install_hold();
        ASSERT_TRUE(hold.has_value());
        for (const auto* command : {&kPrintThermalUsb, &kPrintThermalSerial, &kPrintThermalWindows, &kPrintThermalTcp,
                                    &kListUsbPrinters, &kListSerialPorts, &kListInstalledPrinters,
                                    &kOpenBluetoothSettings}) {
            std::atomic<bool> ran{false};
            const auto refused = run_on_device_thread(*command, [&] {
                ran = true;
                return CommandResult(nullptr);
            });
            EXPECT_EQ(refused.error(), kUpdateInstallingText);
            EXPECT_FALSE(ran.load());
        }
    }
    // No flag was taken: every operation runs once the hold is gone.
    for (const auto* command : {&kPrintThermalUsb, &kPrintThermalSerial, &kPrintThermalWindows, &kPrintThermalTcp,
                                &kListUsbPrinters, &kListSerialPorts, &kListInstalledPrinters, &kOpenBluetoothSettings}) {
        EXPECT_TRUE(run_on_device_thread(*command, [] { return CommandResult(nullptr); }).has_value());
    }
}

std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    // Linux lists each thread of the process as a directory here, with the thread's name in
    // `comm`. Reading by line drops the trailing newline, so names compare exactly.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

TEST_F(DeviceFrameTest, EachJobRunsOnItsOwnNamedThreadWithATwoMebibyteStack) {
    HeldWorker held;
    std::atomic<std::size_t> stack_size{0};
    std::atomic<bool> other_thread{false};
    const auto caller = std::this_thread::get_id();
    // Wraps the held worker so that stack size and thread id are recorded on the device thread
    // before `inner` signals its start.
    auto job = [&, inner = held.work(nullptr)]() mutable {
        pthread_attr_t attributes;
        // Reads the attributes of the running thread; a freshly initialized attribute object would
        // only hold defaults.
        pthread_getattr_np(pthread_self(), &attributes);
        std::size_t size = 0;
        pthread_attr_getstacksize(&attributes, &size);
        pthread_attr_destroy(&attributes);
        stack_size = size;
        other_thread = std::this_thread::get_id() != caller;
        return inner();
    };
    auto running = run_async(kOpenBluetoothSettings, std::move(job));
    held.started.wait();
    const auto names = thread_names();
    // The thread is sure to be alive and named here: it sets its name before it runs the job, and
    // `started` is signalled from within the job.
    EXPECT_EQ(std::ranges::count(names, std::string("zelto-printer-d")), 1);
    held.go.set_value();
    EXPECT_TRUE(running.get().has_value());
    EXPECT_TRUE(other_thread.load());
    // A lower bound, since the system may provide more stack than was asked for.
    EXPECT_GE(stack_size.load(), kDeviceThreadStackBytes);
}

}  // namespace
}  // namespace orvix
