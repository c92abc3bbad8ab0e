/*
 * Replaces the program's global operator new and delete with malloc and free, so that a live
 * FailingAllocations can make requests from its size upwards throw std::bad_alloc.
 */
#include "testing/failing_allocations.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> failing_size{0};  // 0: nothing fails

}  // namespace

void* operator new(std::size_t size) {
    const auto failing = failing_size.load();
    if (failing != 0 && size >= failing) throw std::bad_alloc();
    // malloc(0) may return null, which would pass for exhausted memory, so an empty request asks
    // for one byte.
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace orvix::testing {

FailingAllocations::FailingAllocations(std::size_t size) { failing_size = size; }
FailingAllocations::~FailingAllocations() { failing_size = 0; }

}  // namespace orvix::testing
