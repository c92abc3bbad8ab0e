#include "thermal/device_frame.hpp"

#include <pthread.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "lib/operation_gate.hpp"

namespace orvix {
namespace {

using BusyFlag = std::atomic<std::uint8_t>;

BusyFlag& busy_flag(DeviceOperation operation) {
    static std::array<BusyFlag, kDeviceOperationCount> flags{};
    return flags[static_cast<std::size_t>(operation)];
}

bool take_busy_flag(BusyFlag& flag) {
    std::uint8_t expected = 0;
    return flag.compare_exchange_strong(expected, 1);
}

// A channel that carries one result from the device thread to the waiting
// command. Once the command stops waiting, a late result is dropped.
struct ResultChannel {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<CommandResult> result;
    bool sender_gone = false;
    bool receiver_gone = false;
};

class ResultSender {
public:
    explicit ResultSender(std::shared_ptr<ResultChannel> channel) : channel_(std::move(channel)) {}
    ResultSender(ResultSender&&) = default;
    ResultSender(const ResultSender&) = delete;
    ~ResultSender() {
        if (!channel_) return;
        {
            std::scoped_lock lock(channel_->mutex);
            channel_->sender_gone = true;
        }
        channel_->changed.notify_all();
    }

    void send(CommandResult result) {
        {
            std::scoped_lock lock(channel_->mutex);
            if (channel_->receiver_gone) return;
            channel_->result = std::move(result);
        }
        channel_->changed.notify_all();
    }

private:
    std::shared_ptr<ResultChannel> channel_;
};

// Waits for the one result; nothing arrives after this returns.
std::optional<CommandResult> receive(ResultChannel& channel, std::chrono::milliseconds wait) {
    std::unique_lock lock(channel.mutex);
    channel.changed.wait_for(lock, wait, [&] { return channel.result.has_value() || channel.sender_gone; });
    channel.receiver_gone = true;
    return std::move(channel.result);
}

// The unit of work of one device thread. It gives back its busy flag and
// its operation guard exactly once: after its worker has run, or when it is
// discarded unrun.
class DeviceJob {
public:
    DeviceJob(ResultSender sender, DeviceWork work, std::string_view fallback_text, BusyFlag& flag,
              OperationGuard guard)
        : sender_(std::move(sender)),
          work_(std::move(work)),
          fallback_text_(fallback_text),
          flag_(flag),
          guard_(std::move(guard)) {}
    DeviceJob(const DeviceJob&) = delete;
    DeviceJob& operator=(const DeviceJob&) = delete;

    ~DeviceJob() {
        if (ran_) return;
        flag_.store(0);
        release_operation_guard(guard_);
    }

    // Flag and guard go back before the result does, so a caller that prints
    // again as soon as it has its answer is not refused as busy.
    // A worker that throws answers the command's fallback text: an exception
    // leaving the device thread would end the whole program.
    void run() {
        auto result = run_work();
        work_ = nullptr;
        release_operation_guard(guard_);
        flag_.store(0);
        ran_ = true;
        sender_.send(std::move(result));
    }

private:
    CommandResult run_work() {
        try {
            return work_();
        } catch (const std::exception&) {
            return std::unexpected(std::string(fallback_text_));
        }
    }

    ResultSender sender_;
    DeviceWork work_;
    std::string_view fallback_text_;
    BusyFlag& flag_;
    OperationGuard guard_;
    bool ran_ = false;
};

void* device_thread_main(void* argument) {
    std::unique_ptr<DeviceJob> job(static_cast<DeviceJob*>(argument));
    pthread_setname_np(pthread_self(), kDeviceThreadName);  // a thread without its name still works
    job->run();
    return nullptr;
}

// Starts a detached thread for the job; on failure the job comes back unrun.
std::unique_ptr<DeviceJob> start_device_thread(std::unique_ptr<DeviceJob> job) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return job;
    pthread_attr_setstacksize(&attributes, kDeviceThreadStackBytes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int started = pthread_create(&thread, &attributes, device_thread_main, job.get());
    pthread_attr_destroy(&attributes);
    if (started != 0) return job;
    job.release();  // the thread owns it now
    return nullptr;
}

}  // namespace

DeviceDeadline device_deadline(const DeviceCommand& command) { return DeviceClock::now() + command.span; }

CommandResult run_on_device_thread(const DeviceCommand& command, DeviceWork work) {
    auto guard = enter_operation_gate();
    if (!guard) return std::unexpected(guard.error());

    auto& flag = busy_flag(command.operation);
    if (!take_busy_flag(flag)) {
        release_operation_guard(*guard);
        return std::unexpected(std::string(kDeviceBusyText));
    }

    auto channel = std::make_shared<ResultChannel>();
    auto job = std::make_unique<DeviceJob>(ResultSender(channel), std::move(work), command.fallback_text, flag,
                                            std::move(*guard));
    if (auto unrun = start_device_thread(std::move(job))) {
        return std::unexpected(std::string(kDeviceThreadText));  // `unrun` gives back flag and guard
    }

    auto result = receive(*channel, command.span);
    if (!result) return std::unexpected(std::string(kDeviceTimeoutText));
    return std::move(*result);
}

CommandResult run_device_command(TaskContext& context, const DeviceCommand& command, DeviceWork work) {
    return context.blocking_or(command.fallback_text,
                               [&command, &work] { return run_on_device_thread(command, std::move(work)); });
}

Json print_result_json(const PrintResult& result) {
    return Json{{"bytesSent", result.bytes_sent}, {"endpoint", result.endpoint}};
}

CommandResult to_command_result(PrintOutcome outcome) {
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return print_result_json(*outcome);
}

}  // namespace orvix
