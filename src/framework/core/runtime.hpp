#pragma once

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <cstddef>
#include <functional>
#include <future>
#include <type_traits>

namespace framework {

// The task runtime: a pool of worker threads for command tasks and a larger
// pool for blocking work (SQLite, files, the credential store, processes,
// waits on devices), so a blocked step never holds up another command's task.
class Runtime {
public:
    static constexpr std::size_t kWorkerThreads = 4;
    static constexpr std::size_t kBlockingThreads = 32;

    Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    void spawn(std::function<void()> task);

    // Runs `work` on the blocking pool; the calling task waits for its result.
    template <typename F>
    std::invoke_result_t<F> blocking(F&& work) {
        using R = std::invoke_result_t<F>;
        std::packaged_task<R()> job(std::forward<F>(work));
        auto result = job.get_future();
        asio::post(blocking_pool_, std::move(job));
        return result.get();
    }

    // Waits until every spawned task and blocking job has ended.
    void join();

private:
    asio::thread_pool workers_;
    asio::thread_pool blocking_pool_;
};

}  // namespace framework
