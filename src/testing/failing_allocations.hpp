#pragma once

#include <cstddef>

namespace orvix::testing {

// While one lives, every allocation through operator new of `size` bytes or
// more fails with std::bad_alloc, as it would when memory runs out. Only for
// test programs that link testing/failing_allocations.cpp, which replaces the
// global operator new.
class FailingAllocations {
public:
    explicit FailingAllocations(std::size_t size);
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;
};

}  // namespace orvix::testing
