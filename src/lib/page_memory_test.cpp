#include "lib/page_memory.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

namespace orvix {
namespace {

const std::size_t kPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
// Not a multiple of the memory page, as the page cache's blocks are not.
const std::size_t kBlock = 4096 + 1024;

// Whether each memory page of [from, from + bytes) is resident, from the kernel.
std::vector<bool> resident(const void* from, std::size_t bytes) {
    const auto start = reinterpret_cast<std::uintptr_t>(from) / kPage * kPage;
    const auto end = (reinterpret_cast<std::uintptr_t>(from) + bytes + kPage - 1) / kPage * kPage;
    std::vector<unsigned char> pages((end - start) / kPage);
    EXPECT_EQ(::mincore(reinterpret_cast<void*>(start), end - start, pages.data()), 0);
    return {pages.begin(), pages.end()};
}

bool any_resident(const void* from, std::size_t bytes) {
    for (const bool page : resident(from, bytes)) {
        if (page) return true;
    }
    return false;
}

TEST(PageSlots, HandsOutDistinctBlocksUntilNoneIsLeftAndTakesThemBack) {
    PageSlots slots(kBlock, 8);
    std::set<void*> taken;
    for (int i = 0; i < 8; ++i) {
        void* block = slots.allocate();
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(slots.owns(block));
        taken.insert(block);
    }
    EXPECT_EQ(taken.size(), 8U);
    EXPECT_EQ(slots.allocate(), nullptr);
    EXPECT_EQ(slots.in_use(), 8U);
    int outside = 0;
    EXPECT_FALSE(slots.owns(&outside));

    void* const returned = *taken.begin();
    slots.release(returned);
    EXPECT_EQ(slots.in_use(), 7U);
    EXPECT_EQ(slots.allocate(), returned);
}

// Blocks in use keep their pages and contents through a give-back; the pages that lie wholly in free
// blocks go back to the system, whether the free blocks are one run or scattered between used ones.
TEST(PageSlots, GivesBackThePagesOfFreeBlocksAndKeepsTheUsedOnes) {
    const struct {
        const char* name;
        std::vector<int> kept;  // the blocks still in use, of 12
    } cases[] = {
        {"all free", {}},
        {"one kept in the middle", {5}},
        {"every third kept", {0, 3, 6, 9}},
        {"the last kept", {11}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        PageSlots slots(kBlock, 12);
        std::vector<std::byte*> blocks;
        for (int i = 0; i < 12; ++i) {
            auto* block = static_cast<std::byte*>(slots.allocate());
            ASSERT_NE(block, nullptr);
            std::memset(block, 'a' + i, kBlock);
            blocks.push_back(block);
        }
        std::vector<bool> kept(12, false);
        for (const int index : test.kept) kept[index] = true;
        for (int i = 0; i < 12; ++i) {
            if (!kept[i]) slots.release(blocks[i]);
        }

        slots.give_back();

        for (int i = 0; i < 12; ++i) {
            if (kept[i]) {
                EXPECT_EQ(std::to_integer<char>(blocks[i][0]), 'a' + i) << "block " << i;
                EXPECT_EQ(std::to_integer<char>(blocks[i][kBlock - 1]), 'a' + i) << "block " << i;
                continue;
            }
            // The pages wholly inside this free block, and the neighbours' edges where they are free too.
            const auto begin = reinterpret_cast<std::uintptr_t>(blocks[i]);
            const auto inner_from = (begin + kPage - 1) / kPage * kPage;
            const auto inner_to = (begin + kBlock) / kPage * kPage;
            if (inner_to > inner_from) {
                EXPECT_FALSE(any_resident(reinterpret_cast<void*>(inner_from), inner_to - inner_from)) << "block " << i;
            }
        }
        // Every block can be taken again.
        for (int i = 0; i < 12; ++i) {
            if (!kept[i]) {
                EXPECT_NE(slots.allocate(), nullptr);
            }
        }
        EXPECT_EQ(slots.allocate(), nullptr);
    }
}

}  // namespace
}  // namespace orvix
