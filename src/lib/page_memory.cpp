#include "lib/page_memory.hpp"

#include <malloc.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace orvix {
namespace {

// A page cache entry is the database page (4 KiB) and the library's headers: a block holds both.
constexpr std::size_t kPageBlockBytes = 4096 + 1024;
constexpr std::size_t kSmallestPageBlock = 4096;
// Room for a cache of up to 20 MiB (the library's default is 2 MiB); beyond it blocks come from the heap.
constexpr std::size_t kPageBlocks = 4096;

std::size_t system_page_bytes() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

}  // namespace

PageSlots::PageSlots(std::size_t slot_bytes, std::size_t slots) : slot_bytes_(slot_bytes), slots_(slots) {
    const std::size_t page = system_page_bytes();
    mapped_bytes_ = (slot_bytes * slots + page - 1) / page * page;
    void* mapped = ::mmap(nullptr, mapped_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                          -1, 0);
    if (mapped == MAP_FAILED) {
        mapped_bytes_ = 0;
        return;
    }
    base_ = static_cast<std::byte*>(mapped);
    free_.reserve(slots);
    // The lowest blocks are taken first.
    for (std::size_t slot = slots; slot > 0; --slot) free_.push_back(static_cast<std::uint32_t>(slot - 1));
    used_.assign(slots, false);
}

PageSlots::~PageSlots() {
    if (base_ != nullptr) ::munmap(base_, mapped_bytes_);
}

void* PageSlots::allocate() {
    std::scoped_lock lock(mutex_);
    if (free_.empty()) return nullptr;
    const std::uint32_t slot = free_.back();
    free_.pop_back();
    used_[slot] = true;
    return base_ + slot * slot_bytes_;
}

bool PageSlots::owns(const void* block) const {
    const auto* at = static_cast<const std::byte*>(block);
    return base_ != nullptr && at >= base_ && at < base_ + slot_bytes_ * slots_;
}

void PageSlots::release(void* block) {
    const auto slot = static_cast<std::uint32_t>((static_cast<std::byte*>(block) - base_) / slot_bytes_);
    std::scoped_lock lock(mutex_);
    used_[slot] = false;
    free_.push_back(slot);
}

std::size_t PageSlots::in_use() const {
    std::scoped_lock lock(mutex_);
    return slots_ - free_.size();
}

void PageSlots::give_back() {
    if (base_ == nullptr) return;
    const std::size_t page = system_page_bytes();
    std::scoped_lock lock(mutex_);
    std::size_t slot = 0;
    while (slot < slots_) {
        if (used_[slot]) {
            ++slot;
            continue;
        }
        const std::size_t first = slot;
        while (slot < slots_ && !used_[slot]) ++slot;
        // The memory pages wholly inside this run of free blocks.
        const std::size_t from = (first * slot_bytes_ + page - 1) / page * page;
        const std::size_t to = std::min(slot * slot_bytes_, mapped_bytes_) / page * page;
        if (to > from) ::madvise(base_ + from, to - from, MADV_DONTNEED);
    }
    // Freshly given-back blocks are taken lowest first again, so a cache that fills again touches few pages.
    std::ranges::sort(free_, std::greater<>());
}

namespace {

PageSlots& page_blocks() {
    static PageSlots blocks(kPageBlockBytes, kPageBlocks);
    return blocks;
}

bool page_sized(int bytes) {
    return bytes > static_cast<int>(kSmallestPageBlock) && bytes <= static_cast<int>(kPageBlockBytes);
}

void* memory_allocate(int bytes) {
    if (page_sized(bytes)) {
        if (void* block = page_blocks().allocate()) return block;
    }
    return std::malloc(static_cast<std::size_t>(bytes));
}

void memory_free(void* block) {
    if (page_blocks().owns(block)) {
        page_blocks().release(block);
    } else {
        std::free(block);
    }
}

int memory_size(void* block) {
    if (block == nullptr) return 0;
    if (page_blocks().owns(block)) return static_cast<int>(kPageBlockBytes);
    return static_cast<int>(::malloc_usable_size(block));
}

void* memory_reallocate(void* block, int bytes) {
    if (!page_blocks().owns(block)) return std::realloc(block, static_cast<std::size_t>(bytes));
    if (bytes <= static_cast<int>(kPageBlockBytes)) return block;
    void* moved = std::malloc(static_cast<std::size_t>(bytes));
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, block, kPageBlockBytes);
    page_blocks().release(block);
    return moved;
}

int memory_round_up(int bytes) { return (bytes + 7) & ~7; }
int memory_init(void*) { return SQLITE_OK; }
void memory_shutdown(void*) {}

const sqlite3_mem_methods kDatabaseMemory = {memory_allocate, memory_free,  memory_reallocate, memory_size,
                                             memory_round_up, memory_init, memory_shutdown,   nullptr};

}  // namespace

void set_database_memory() {
    page_blocks();
    if (sqlite3_config(SQLITE_CONFIG_MALLOC, &kDatabaseMemory) != SQLITE_OK) return;
    // No first batch of cache pages carved from one heap block that lives as long as the connection:
    // every page is a block of its own.
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
}

void give_back_database_pages() { page_blocks().give_back(); }

}  // namespace orvix
