#include "framework/core/runtime.hpp"

namespace framework {

Runtime::Runtime() : workers_(kWorkerThreads), blocking_pool_(kBlockingThreads) {}

Runtime::~Runtime() { join(); }

void Runtime::spawn(std::function<void()> task) { asio::post(workers_, std::move(task)); }

void Runtime::join() {
    workers_.join();
    blocking_pool_.join();
}

}  // namespace framework
