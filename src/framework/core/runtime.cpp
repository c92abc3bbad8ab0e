#include "framework/core/runtime.hpp"

#include <malloc.h>

#include <algorithm>

namespace framework {
namespace {

// The runtime whose task this thread is running, if any.
thread_local const Runtime* current_runtime = nullptr;

}  // namespace

Runtime::Runtime() : Runtime([] { malloc_trim(0); }) {}

Runtime::Runtime(std::function<void()> give_back, std::chrono::milliseconds idle_thread_lifetime)
    : give_back_(std::move(give_back)), idle_thread_lifetime_(idle_thread_lifetime) {}

Runtime::~Runtime() {
    join();
    std::vector<std::thread> threads;
    std::thread ended;
    {
        std::scoped_lock lock(mutex_);
        stopping_ = true;
        threads.swap(threads_);
        ended = std::move(ended_);
        for (Waiter* waiter : waiters_) waiter->wake.notify_one();
    }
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
    // The most recently idle thread takes the next task: while commands come one by one, the threads a
    // burst left idle stay asleep until their lifetime ends them.
    for (std::size_t taker = handed_; taker < startable; ++taker) {
        if (!waiters_.empty()) {
            Waiter* const waiter = waiters_.back();
            waiters_.pop_back();
            waiter->handed = true;
            waiter->wake.notify_one();
        } else if (threads_.size() < kWorkerThreads + kMaxBlockedThreads) {
            start_thread(false);
        } else {
            break;
        }
        ++handed_;
    }
}

void Runtime::start_thread(bool fresh) {
    threads_.emplace_back([this, fresh] { run_thread(fresh); });
}

void Runtime::run_thread(bool fresh) {
    current_runtime = this;
    std::unique_lock lock(mutex_);
    bool handed = !fresh || park_fresh(lock);
    while (handed) {
        run_next_task(lock);
        handed = wait_for_task(lock, false);
    }
}

bool Runtime::park_fresh(std::unique_lock<std::mutex>& lock) {
    // Gives back what is owed, and again each time the threads started meanwhile have all ended, until a
    // task comes for this thread.
    while (!stopping_) {
        give_back_due_ = false;
        std::thread replaced = std::move(ended_);
        const bool give_back = std::exchange(trim_owed_, false);
        const auto idle_work = give_back ? idle_work_ : std::vector<std::function<void()>>{};
        lock.unlock();
        // A thread's malloc cache (glibc's tcache) goes back to its arena only as the thread ends: joined, the
        // thread this one replaces has handed its cache back, so the trim below returns those pages too.
        if (replaced.joinable()) replaced.join();
        if (give_back) let_go(idle_work);
        lock.lock();
        if (!give_back_due_ && wait_for_task(lock, true)) {
            fresh_kept_ = false;
            return true;
        }
    }
    return false;
}

void Runtime::run_next_task(std::unique_lock<std::mutex>& lock) {
    --handed_;
    // A task that left its blocking step may have taken the place back meanwhile.
    if (stopping_ || queue_.empty() || !place_free()) return;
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

bool Runtime::wait_for_task(std::unique_lock<std::mutex>& lock, bool fresh) {
    Waiter self;
    waiters_.push_back(&self);
    hand_out();  // a task still waiting for a place goes to this thread first
    if (fresh) {
        self.wake.wait(lock, [&] { return stopping_ || self.handed || give_back_due_; });
    } else {
        self.wake.wait_for(lock, idle_thread_lifetime_, [&] { return stopping_ || self.handed; });
    }
    if (self.handed) return true;
    std::erase(waiters_, &self);
    if (!stopping_ && !fresh) end_idle_thread(lock);
    return false;
}

void Runtime::end_idle_thread(std::unique_lock<std::mutex>& lock) {
    const auto self = std::ranges::find(threads_, std::this_thread::get_id(), &std::thread::get_id);
    // A thread cannot join itself: the one that ended before it is joined here, and this one by the next
    // to end, by the thread that takes its place or by the destructor.
    std::thread previous = std::exchange(ended_, std::move(*self));
    threads_.erase(self);
    // The last thread that ran tasks leaves a fresh one in its place, which gives back what is owed; when
    // one is kept already (these threads started while it gave back), that one gives back again.
    if (threads_.empty()) {
        fresh_kept_ = true;
        start_thread(true);
    } else if (fresh_kept_ && threads_.size() == 1 && trim_owed_) {
        give_back_due_ = true;
        for (Waiter* waiter : waiters_) waiter->wake.notify_one();  // none while it still gives back
    }
    lock.unlock();
    if (previous.joinable()) previous.join();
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
