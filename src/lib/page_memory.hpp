#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace orvix {

// Fixed-size blocks in a mapping of their own, for the database's page cache. The cache fills and is let
// go again and again (it goes between customers); in the shared heap its pages would end up between
// blocks that outlive them, and the pages of the heap they leave could not all go back to the system.
// Here every free block's pages go back whole (give_back), wherever the blocks still in use lie.
class PageSlots {
public:
    PageSlots(std::size_t slot_bytes, std::size_t slots);
    ~PageSlots();
    PageSlots(const PageSlots&) = delete;
    PageSlots& operator=(const PageSlots&) = delete;

    std::size_t slot_bytes() const { return slot_bytes_; }
    // A free block of slot_bytes, or null when none is left (or the mapping failed).
    void* allocate();
    bool owns(const void* block) const;
    void release(void* block);
    // Returns to the system the memory pages that lie wholly in free blocks.
    void give_back();
    std::size_t in_use() const;

private:
    std::size_t slot_bytes_;
    std::size_t slots_;
    std::size_t mapped_bytes_ = 0;
    std::byte* base_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<std::uint32_t> free_;  // under mutex_: the free blocks, the next one taken last
    std::vector<bool> used_;           // under mutex_
};

// The database's memory: page-cache-sized blocks come from a PageSlots, the rest from the heap. Call first
// in main, before the database is used (later, it leaves the library's own allocator in place).
void set_database_memory();

// After the database's page cache was let go: its pages go back to the system.
void give_back_database_pages();

}  // namespace orvix
