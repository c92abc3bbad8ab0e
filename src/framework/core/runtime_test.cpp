#include "framework/core/runtime.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>

namespace framework {
namespace {

using namespace std::chrono_literals;

// Long enough that only a hang reaches it.
constexpr auto kHangGuard = 20s;

// The thread checker starts a thread of its own with the process's first other thread: started before any
// test counts the process's threads.
class FirstThreadStarted : public ::testing::Environment {
public:
    void SetUp() override { std::thread([] {}).join(); }
};
[[maybe_unused]] const auto* const first_thread_started = ::testing::AddGlobalTestEnvironment(new FirstThreadStarted);

// A gate that tasks wait behind until the test opens it.
class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    bool wait_for_waiting(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kHangGuard, [&] { return waiting_ >= count; });
    }
    int waiting() {
        std::scoped_lock lock(mutex_);
        return waiting_;
    }
    void open() {
        std::scoped_lock lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

// Spawns `count` tasks, each blocking behind the gate, then counted in `finished`.
void spawn_blocked(Runtime& runtime, Gate& gate, int count, std::atomic<int>& finished) {
    for (int i = 0; i < count; ++i) {
        runtime.spawn([&] {
            runtime.blocking([&] { gate.wait(); });
            ++finished;
        });
    }
}

TEST(Runtime, SlowBlockingStepsDoNotHoldUpAQuickTask) {
    constexpr int kSlow = 32;
    Runtime runtime;
    Gate gate;
    std::atomic<int> finished{0};
    spawn_blocked(runtime, gate, kSlow, finished);
    ASSERT_TRUE(gate.wait_for_waiting(kSlow));

    std::promise<int> quick;
    runtime.spawn([&] { quick.set_value(gate.waiting()); });
    auto answer = quick.get_future();
    ASSERT_EQ(answer.wait_for(kHangGuard), std::future_status::ready) << "the quick task never started";
    EXPECT_EQ(answer.get(), kSlow);
    EXPECT_EQ(finished, 0);

    gate.open();
    runtime.join();
    EXPECT_EQ(finished, kSlow);
}

TEST(Runtime, TasksThatWaitWithoutBlockingKeepTheirPlaces) {
    Runtime runtime;
    Gate gate;
    std::atomic<int> started{0};
    for (std::size_t i = 0; i < Runtime::kWorkerThreads + 1; ++i) {
        runtime.spawn([&] {
            ++started;
            gate.wait();
        });
    }
    ASSERT_TRUE(gate.wait_for_waiting(static_cast<int>(Runtime::kWorkerThreads)));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(started, static_cast<int>(Runtime::kWorkerThreads));
    gate.open();
    runtime.join();
    EXPECT_EQ(started, static_cast<int>(Runtime::kWorkerThreads + 1));
}

TEST(Runtime, PastTheBoundOnParkedThreadsEveryStepStillEnds) {
    constexpr int kSlow = static_cast<int>(Runtime::kMaxBlockedThreads + Runtime::kWorkerThreads);
    Runtime runtime;
    Gate gate;
    std::atomic<int> finished{0};
    spawn_blocked(runtime, gate, kSlow + 8, finished);
    ASSERT_TRUE(gate.wait_for_waiting(kSlow));
    gate.open();
    runtime.join();
    EXPECT_EQ(finished, kSlow + 8);
}

// How many times the process's threads gave up the processor to wait, all told (Linux).
long waits_of_all_threads() {
    long total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(line.find(':') + 1));
        }
    }
    return total;
}

// The process's threads (Linux), by id.
std::set<pid_t> threads_of_process() {
    std::set<pid_t> threads;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        threads.insert(static_cast<pid_t>(std::stol(task.path().filename().string())));
    }
    return threads;
}

// Polls until the process is back to at most `most` threads, running `meanwhile` between looks; answers
// the last count.
std::size_t threads_once_at_most(std::size_t most, std::chrono::steady_clock::duration within,
                                 const std::function<void()>& meanwhile = [] {}) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    std::size_t threads = threads_of_process().size();
    while (threads > most && std::chrono::steady_clock::now() < deadline) {
        meanwhile();
        std::this_thread::sleep_for(50ms);
        threads = threads_of_process().size();
    }
    return threads;
}

// Runs a burst of blocking steps to its end: it starts the most threads the runtime keeps.
void run_burst(Runtime& runtime, std::size_t threads_before) {
    constexpr int kBurst = static_cast<int>(Runtime::kMaxBlockedThreads + Runtime::kWorkerThreads);
    Gate gate;
    std::atomic<int> finished{0};
    spawn_blocked(runtime, gate, kBurst, finished);
    ASSERT_TRUE(gate.wait_for_waiting(static_cast<int>(Runtime::kMaxBlockedThreads)));
    EXPECT_GE(threads_of_process().size(), threads_before + Runtime::kMaxBlockedThreads);
    gate.open();
    runtime.join();
    EXPECT_EQ(finished, kBurst);
}

TEST(Runtime, ThreadsLeftIdleByABurstStaySleepingWhileLaterTasksRun) {
    // A burst of blocking steps (a sweep's reads all at once) leaves the most threads the runtime keeps.
    Runtime runtime;
    run_burst(runtime, threads_of_process().size());

    // Commands one after another, each with a blocking step: one thread is woken for each, not every idle one.
    constexpr int kTasks = 300;
    const long before = waits_of_all_threads();
    for (int i = 0; i < kTasks; ++i) {
        std::promise<int> done;
        runtime.spawn([&] { done.set_value(runtime.blocking([] { return 1; })); });
        auto answer = done.get_future();
        ASSERT_EQ(answer.wait_for(kHangGuard), std::future_status::ready);
    }
    runtime.join();
    const long waits = waits_of_all_threads() - before;
    EXPECT_LT(waits, 10L * kTasks) << "idle threads woke " << waits << " times for " << kTasks << " tasks";
}

TEST(Runtime, ThreadsABurstStartedEndOnceIdleAndTheNextBurstStartsThemAgain) {
    const std::size_t before = threads_of_process().size();
    Runtime runtime;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        run_burst(runtime, before);
        // Idle, the runtime keeps one thread: every other would hold freed memory back in its cache.
        ASSERT_LE(threads_once_at_most(before + 1, Runtime::kIdleThreadLifetime + kHangGuard), before + 1)
            << "the threads the burst started stayed";
    }
    // Past another lifetime the kept thread still waits, and the next task finds it and starts none.
    std::this_thread::sleep_for(Runtime::kIdleThreadLifetime * 2);
    const auto parked = threads_of_process();
    EXPECT_EQ(parked.size(), before + 1) << "idle, no thread waits for the next task";
    std::promise<pid_t> ran_on;
    runtime.spawn([&] { ran_on.set_value(runtime.blocking([] { return gettid(); })); });
    auto answer = ran_on.get_future();
    ASSERT_EQ(answer.wait_for(kHangGuard), std::future_status::ready) << "a task after the bursts never ran";
    EXPECT_TRUE(parked.contains(answer.get())) << "the task after idle waited for a thread to start";
}

TEST(Runtime, ATrickleOfTasksAfterABurstKeepsOnlyTheThreadsItUses) {
    const std::size_t before = threads_of_process().size();
    Runtime runtime;
    run_burst(runtime, before);
    // A task every few tens of milliseconds, for longer than an idle thread lives: the threads it does not
    // use end, as they would with no task at all.
    constexpr auto kTrickleGap = 50ms;
    std::atomic<int> ran{0};
    int spawned = 0;
    const auto trickle = [&] {
        runtime.spawn([&] { ran += runtime.blocking([] { return 1; }); });
        ++spawned;
        std::this_thread::sleep_for(kTrickleGap);
    };
    const std::size_t left = threads_once_at_most(before + Runtime::kWorkerThreads,
                                                  Runtime::kIdleThreadLifetime + kHangGuard, trickle);
    EXPECT_LE(left, before + Runtime::kWorkerThreads) << "a trickle of " << spawned << " tasks kept the burst's threads";
    runtime.join();
    EXPECT_EQ(ran, spawned);
}

// Polls until `given` reaches `count`; answers the last value.
int given_once(const std::atomic<int>& given, int count) {
    const auto deadline = std::chrono::steady_clock::now() + Runtime::kIdleThreadLifetime + kHangGuard;
    while (given < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    return given;
}

TEST(Runtime, WhatTasksFreedGoesBackOnceIdleAndOnlyAfterMoreWork) {
    std::atomic<int> given{0};
    std::atomic<int> let_go{0};  // idle work, run before each give-back
    Runtime runtime([&] {
        EXPECT_EQ(let_go, given + 1);
        ++given;
    });
    runtime.when_idle([&] { ++let_go; });
    std::this_thread::sleep_for(Runtime::kIdleThreadLifetime * 2);
    EXPECT_EQ(given, 0) << "given back before any task ran";
    for (int round = 1; round <= 2; ++round) {
        for (int i = 0; i < 20; ++i) runtime.spawn([] {});
        runtime.join();
        ASSERT_EQ(given_once(given, round), round) << "round " << round << ": nothing went back once idle";
        // Idle for longer: nothing more to give back, and no thread wakes to try again.
        std::this_thread::sleep_for(Runtime::kIdleThreadLifetime * 2);
        EXPECT_EQ(given, round) << "round " << round;
        EXPECT_EQ(let_go, round) << "round " << round;
    }
}

// Opens a gate as it goes, so a failed check does not leave a task or a give-back waiting forever.
class OpenAtExit {
public:
    explicit OpenAtExit(Gate& gate) : gate_(gate) {}
    OpenAtExit(const OpenAtExit&) = delete;
    OpenAtExit& operator=(const OpenAtExit&) = delete;
    ~OpenAtExit() { gate_.open(); }

private:
    Gate& gate_;
};

TEST(Runtime, ATaskThatCameDuringTheGiveBackIsFollowedByAnotherOnceIdle) {
    struct Case {
        const char* name;
        bool ends_during_give_back;  // the task's thread ends before the give-back it came during does
    };
    const Case cases[] = {{"its thread ends after that give-back", false}, {"its thread ends during it", true}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const std::size_t before = threads_of_process().size();
        Gate first_give_back;
        std::atomic<int> given{0};
        std::atomic<int> let_go{0};
        Runtime runtime([&] {
            EXPECT_EQ(let_go, given + 1);
            if (given == 0) first_give_back.wait();
            ++given;
        });
        const OpenAtExit open_at_exit(first_give_back);
        runtime.when_idle([&] { ++let_go; });
        runtime.spawn([] {});
        runtime.join();
        ASSERT_TRUE(first_give_back.wait_for_waiting(1)) << "nothing went back once idle";

        std::promise<void> ran;
        runtime.spawn([&] { ran.set_value(); });
        ASSERT_EQ(ran.get_future().wait_for(kHangGuard), std::future_status::ready)
            << "the task that came during the give-back never ran";
        runtime.join();
        if (each.ends_during_give_back) {
            // Left: the thread that gives back.
            ASSERT_LE(threads_once_at_most(before + 1, Runtime::kIdleThreadLifetime + kHangGuard), before + 1)
                << "the task's thread stayed";
        }
        first_give_back.open();
        EXPECT_EQ(given_once(given, 2), 2) << "what the task freed never went back";
        EXPECT_EQ(let_go, 2);
    }
}

TEST(Runtime, TasksAtRandomMomentsAroundTheGiveBackAllRunAndEachBusySpellIsFollowedByOne) {
    // Idle threads end soon, so the test goes through many idle spells.
    constexpr auto kLifetime = 20ms;
    constexpr int kCycles = 150;
    constexpr int kMostTasksAtOnce = 3;
    constexpr auto kBlockingStep = 1ms;
    // Past the give-back's start by more than it lasts: a later task comes before, as, while or after it runs.
    constexpr std::chrono::microseconds kLatestSecondBatch = 3 * kLifetime;
    // A give-back lasts a while, so tasks come during it.
    const std::chrono::microseconds give_back_lasts[] = {0us, 200us, kLifetime / 2, kLifetime};

    const auto seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    std::mutex mutex;
    std::condition_variable changed;
    int spawned = 0;  // only the test's thread counts these
    int ended = 0;
    int ended_as_given_back = -1;  // tasks ended as the last give-back began
    int given = 0;
    int let_go = 0;
    Runtime runtime(
        [&] {
            std::unique_lock lock(mutex);
            ++given;
            EXPECT_EQ(let_go, given) << "the idle work did not run before the give-back";
            ended_as_given_back = ended;
            changed.notify_all();
            const auto lasts = give_back_lasts[static_cast<std::size_t>(given) % std::size(give_back_lasts)];
            lock.unlock();
            std::this_thread::sleep_for(lasts);
        },
        kLifetime);
    runtime.when_idle([&] {
        std::scoped_lock lock(mutex);
        ++let_go;
    });
    const auto spawn_some = [&] {
        const int count = std::uniform_int_distribution(1, kMostTasksAtOnce)(random);
        for (int i = 0; i < count; ++i) {
            const bool blocks = std::bernoulli_distribution()(random);
            ++spawned;
            runtime.spawn([&, blocks] {
                if (blocks) runtime.blocking([&] { std::this_thread::sleep_for(kBlockingStep); });
                std::scoped_lock lock(mutex);
                ++ended;
                changed.notify_all();
            });
        }
    };
    std::uniform_int_distribution<long> second_batch_after(0, kLatestSecondBatch.count());
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        spawn_some();
        std::this_thread::sleep_for(std::chrono::microseconds(second_batch_after(random)));
        spawn_some();
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, kHangGuard, [&] { return ended == spawned; }))
            << spawned - ended << " of " << spawned << " tasks never ended";
        ASSERT_TRUE(changed.wait_for(lock, kHangGuard, [&] { return ended_as_given_back == ended; }))
            << "no give-back after the busy spell";
    }
}

TEST(Runtime, BlockingOutsideATaskRunsInPlaceAndTasksCanSpawnTasks) {
    Runtime runtime;
    EXPECT_EQ(runtime.blocking([] { return 7; }), 7);

    std::atomic<int> inner{0};
    runtime.spawn([&] {
        for (int i = 0; i < 10; ++i) runtime.spawn([&] { inner += runtime.blocking([] { return 1; }); });
    });
    runtime.join();
    EXPECT_EQ(inner, 10);
}

}  // namespace
}  // namespace framework
