#include "framework/core/runtime.hpp"

#include <malloc.h>

#include <algorithm>

namespace framework {
namespace {

// The runtime whose task this thread is running, if any.
thread_local const Runtime* current_runtime = nullptr;

}  // namespace

Runtime::Runtime() : Runtime([] { malloc_trim(0); }) {}

Runtime::Runtime(std::function<void()> give_back) : give_back_(std::move(give_back)) {}

Runtime::~Runtime() {
    join();
    std::vector<std::thread> threads;
    std::thread ended;
    {
        std::scoped_lock lock(mutex_);
        stopping_ = true;
        threads.swap(threads_);
        ended = std::move(ended_);
    }
    task_ready_.notify_all();
    for (auto& thread : threads) thread.join();
    if (ended.joinable()) ended.join();
}

void Runtime::spawn(std::function<void()> task) {
    std::scoped_lock lock(mutex_);
    queue_.push_back(std::move(task));
    hand_out();
}

void Runtime::when_idle(std::function<void()> work) {
    std::scoped_lock lock(mutex_);
    idle_work_.push_back(std::move(work));
}

void Runtime::join() {
    std::unique_lock lock(mutex_);
    all_done_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

bool Runtime::place_free() const { return running_ - blocked_ < kWorkerThreads; }

void Runtime::hand_out() {
    const std::size_t active = running_ - blocked_;
    const std::size_t places = active < kWorkerThreads ? kWorkerThreads - active : 0;
    const std::size_t startable = std::min(queue_.size(), places);
    if (startable == 0) return;
    // A woken thread counts as waiting until it takes its task.
    for (std::size_t idle = waiting_; idle < startable; ++idle) {
        if (threads_.size() >= kWorkerThreads + kMaxBlockedThreads) break;
        threads_.emplace_back([this] { run_tasks(); });
    }
    // One thread woken a task: the threads a burst left idle stay asleep while commands come one by one.
    for (std::size_t task = 0; task < startable; ++task) task_ready_.notify_one();
}

void Runtime::run_tasks() {
    current_runtime = this;
    std::unique_lock lock(mutex_);
    const auto ready = [this] { return stopping_ || (!queue_.empty() && place_free()); };
    for (;;) {
        ++waiting_;
        const bool woken = task_ready_.wait_for(lock, kIdleThreadLifetime, ready);
        --waiting_;
        if (stopping_) return;
        if (!woken) {
            end_idle_thread(lock);
            return;
        }
        auto task = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        task();
        task = nullptr;  // whatever the task captured goes before it counts as ended
        lock.lock();
        --running_;
        trim_owed_ = true;
        if (queue_.empty() && running_ == 0) all_done_.notify_all();
    }
}

void Runtime::end_idle_thread(std::unique_lock<std::mutex>& lock) {
    const auto self = std::ranges::find(threads_, std::this_thread::get_id(), &std::thread::get_id);
    // A thread cannot join itself: the one that ended before it is joined here, and this one by the next
    // to end or by the destructor.
    std::thread previous = std::exchange(ended_, std::move(*self));
    threads_.erase(self);
    // The last thread to end gives back what is owed: no task runs then, and every other thread has ended.
    const bool give_back = threads_.empty() && std::exchange(trim_owed_, false);
    const auto idle_work = give_back ? idle_work_ : std::vector<std::function<void()>>{};
    lock.unlock();
    // A thread's malloc cache (glibc's tcache) goes back to its arena only as the thread ends: joined,
    // the one before has handed its cache back, so the trim below can return those pages too.
    if (previous.joinable()) previous.join();
    if (give_back) let_go(idle_work);
}

void Runtime::let_go(const std::vector<std::function<void()>>& idle_work) {
    for (const auto& work : idle_work) work();
    give_back_();
}

Runtime::BlockedPlace::BlockedPlace(Runtime& runtime) : runtime_(current_runtime == &runtime ? &runtime : nullptr) {
    if (runtime_ == nullptr) return;
    std::scoped_lock lock(runtime_->mutex_);
    if (runtime_->blocked_ >= kMaxBlockedThreads) {
        runtime_ = nullptr;  // keeps its place: the bound on parked threads is reached
        return;
    }
    ++runtime_->blocked_;
    runtime_->hand_out();
}

Runtime::BlockedPlace::~BlockedPlace() {
    if (runtime_ == nullptr) return;
    std::scoped_lock lock(runtime_->mutex_);
    --runtime_->blocked_;
}

}  // namespace framework
