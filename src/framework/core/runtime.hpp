#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace framework {

// The task runtime: command tasks run on a small set of worker places. A task
// that blocks (SQLite, files, the credential store, processes, HTTPS, waits
// on devices) gives its place up for as long as it blocks, and another
// thread takes the next task, so any number of slow commands can be in
// flight without delaying a quick one.
//
// Sizes: kWorkerThreads places keep command bodies, which are short CPU work
// between blocking steps, running without oversubscribing a small machine.
// Threads are started only when every thread is busy and a place is free.
// The thread idle for the shortest time takes the next task, so the threads
// a burst started and a trickle of commands does not use reach
// kIdleThreadLifetime and end (each holds a cache of freed memory that only
// its end gives back). Once idle, the runtime keeps one thread that has run
// nothing yet, parked until the next task: that task does not wait for a
// thread to start, and the parked thread holds no freed memory. It first runs
// the idle work and gives back to the system what the tasks freed, and does
// so again each time the threads started for tasks meanwhile have all ended.
// kMaxBlockedThreads bounds how many can be parked in blocking steps at once
// (the page keeps far fewer commands in flight: a device kind runs one job at
// a time and service calls are serialised), so a runaway caller cannot
// exhaust the process's threads. Past that bound a blocking step still runs,
// but keeps its place while it blocks.
class Runtime {
public:
    static constexpr std::size_t kWorkerThreads = 4;
    static constexpr std::size_t kMaxBlockedThreads = 64;
    static constexpr std::chrono::milliseconds kIdleThreadLifetime{2000};

    Runtime();
    // `give_back` returns what the tasks freed to the system (by default glibc's trim of every arena); tests
    // shorten the idle threads' lifetime to see many idle spells.
    explicit Runtime(std::function<void()> give_back,
                     std::chrono::milliseconds idle_thread_lifetime = kIdleThreadLifetime);
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    void spawn(std::function<void()> task);

    // Adds work run once the runtime is idle after tasks (caches let go), before memory goes back.
    void when_idle(std::function<void()> work);

    // Runs `work` on the calling thread; called from a task, the task's place
    // goes to the next task until `work` returns.
    template <typename F>
    std::invoke_result_t<F> blocking(F&& work) {
        const BlockedPlace place(*this);
        return std::forward<F>(work)();
    }

    // Waits until every spawned task has ended.
    void join();

private:
    class BlockedPlace {
    public:
        explicit BlockedPlace(Runtime& runtime);
        BlockedPlace(const BlockedPlace&) = delete;
        BlockedPlace& operator=(const BlockedPlace&) = delete;
        ~BlockedPlace();

    private:
        Runtime* runtime_;  // null when the caller is not one of the runtime's tasks
    };

    // A thread waiting for a task, woken on its own.
    struct Waiter {
        std::condition_variable wake;
        bool handed = false;  // a task may start: this thread takes it
    };

    // A thread started for a task, or `fresh`: kept once idle, it has run no task yet.
    void run_thread(bool fresh);
    bool park_fresh(std::unique_lock<std::mutex>& lock);  // gives back whenever owed; true once handed a task
    bool place_free() const;  // under mutex_
    void hand_out();          // under mutex_: wakes or starts threads for the tasks that may start
    void start_thread(bool fresh);  // under mutex_
    void run_next_task(std::unique_lock<std::mutex>& lock);  // a handed thread takes its task, if one may start
    // True once handed a task; else the thread ended, or the fresh one is to give back again.
    bool wait_for_task(std::unique_lock<std::mutex>& lock, bool fresh);
    void end_idle_thread(std::unique_lock<std::mutex>& lock);  // from run_tasks: leaves threads_ for good
    void let_go(const std::vector<std::function<void()>>& idle_work);  // outside mutex_: the idle work, then give_back_

    const std::function<void()> give_back_;
    const std::chrono::milliseconds idle_thread_lifetime_;
    std::vector<std::function<void()>> idle_work_;  // under mutex_; only ever grows
    std::mutex mutex_;
    std::condition_variable all_done_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    std::thread ended_;  // the last thread that ended while idle, joined by the next one or the destructor
    std::size_t running_ = 0;  // tasks being run, blocked ones included
    std::size_t blocked_ = 0;  // running tasks that gave their place up
    std::vector<Waiter*> waiters_;  // threads waiting for a task, the most recently idle last
    std::size_t handed_ = 0;   // threads woken or started for a task that have not taken it yet
    bool trim_owed_ = false;   // a task ended since memory last went back to the system
    bool fresh_kept_ = false;  // a fresh thread is among threads_, parked or giving back
    bool give_back_due_ = false;  // every thread but the fresh one has ended, a give-back owed
    bool stopping_ = false;
};

}  // namespace framework
