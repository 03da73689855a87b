// The far heap: exact free-space accounting, merging, reuse, resizing and
// out-of-memory.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pc/machine.h"
#include "pc/rtl/rtl.h"

namespace {

// Allocates, frees and resizes blocks in an arena of known size and uses farcoreleft to see what
// the heap did. Because that figure is exact, a return to its starting value shows that every byte
// came back and merged into one free block. The expected numbers take this header size into
// account, so they change with it. Misuse ends the program, so those tests expect the death of a
// child process.
constexpr uint32_t header = 16;  // bytes the heap keeps in front of a block

class far_heap : public ::testing::Test {
protected:
    // Resetting the machine replaces the arena, so pointers from before the call are dead. Tests
    // that need another size call this before they allocate.
    void use_arena(uint32_t bytes) {
        pc::machine_options options;
        options.heap_bytes = bytes;
        pc::reset_machine(options);
    }
    void SetUp() override { use_arena(65536); }
    // Goes back to the default options, so the small arena does not outlive the test.
    void TearDown() override { pc::reset_machine(); }
};

TEST_F(far_heap, farcoreleft_is_exactly_the_largest_allocation_that_succeeds) {
    const uint32_t left = pc::farcoreleft();
    // The fresh arena is a single free block: 65536 less one header is 65520.
    EXPECT_EQ(left, 65536 - header);
    EXPECT_EQ(pc::farmalloc(left + 1), nullptr);
    void* all = pc::farmalloc(left);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(pc::farcoreleft(), 0u);
    EXPECT_EQ(pc::farmalloc(1), nullptr);
    pc::farfree(all);
    EXPECT_EQ(pc::farcoreleft(), left);
}

TEST_F(far_heap, freeing_in_any_order_gives_back_every_byte) {
    const uint32_t initial = pc::farcoreleft();
    // 15, 16 and 17 lie around the 16-byte step, where rounding errors would show.
    const uint32_t sizes[] = {1, 15, 16, 17, 100, 1000, 4096, 33, 7};
    // Forward, backward, alternating and mixed orders make a freed block meet free neighbours
    // before it, behind it, on both sides or not at all.
    const int orders[][9] = {
        {0, 1, 2, 3, 4, 5, 6, 7, 8},
        {8, 7, 6, 5, 4, 3, 2, 1, 0},
        {1, 3, 5, 7, 0, 2, 4, 6, 8},
        {4, 0, 8, 2, 6, 1, 7, 3, 5},
    };
    for (const auto& order : orders) {
        std::vector<void*> blocks;
        for (uint32_t size : sizes) {
            blocks.push_back(pc::farmalloc(size));
            ASSERT_NE(blocks.back(), nullptr);
            // Writing every requested byte would damage a neighbour's header if a block were
            // shorter than promised.
            std::memset(blocks.back(), 0x5A, size);
        }
        EXPECT_LT(pc::farcoreleft(), initial);
        for (int index : order) pc::farfree(blocks[size_t(index)]);
        EXPECT_EQ(pc::farcoreleft(), initial);
    }
}

TEST_F(far_heap, holes_are_not_added_up_until_their_neighbours_are_freed) {
    use_arena(4096);
    // Four blocks of 1008 bytes (1024 with their headers) fill 4096 bytes.
    void* blocks[4];
    for (void*& block : blocks) {
        block = pc::farmalloc(1008);
        ASSERT_NE(block, nullptr);
    }
    EXPECT_EQ(pc::farcoreleft(), 0u);
    pc::farfree(blocks[1]);
    pc::farfree(blocks[3]);
    EXPECT_EQ(pc::farcoreleft(), 1008u);  // two holes of 1008, not one of 2016
    EXPECT_EQ(pc::farmalloc(1009), nullptr);
    pc::farfree(blocks[2]);
    // Freeing the middle block joins the holes on both sides, and two of the three headers become
    // usable space: 3072 - 16 = 3056.
    EXPECT_EQ(pc::farcoreleft(), 3 * 1024 - header);
    // The merged space is used again from its start.
    void* again = pc::farmalloc(2000);
    // 2000 bytes fit neither hole alone, so getting the address of blocks[1] shows the merge.
    EXPECT_EQ(again, blocks[1]);
}

TEST_F(far_heap, a_freed_block_is_reused_for_a_request_that_fits) {
    void* a = pc::farmalloc(500);
    void* b = pc::farmalloc(500);
    ASSERT_NE(b, nullptr);
    pc::farfree(a);
    // The same address means that the hole was used, not the untouched space behind b.
    EXPECT_EQ(pc::farmalloc(480), a);
}

TEST_F(far_heap, impossible_requests_return_null_and_leave_the_heap_usable) {
    const uint32_t initial = pc::farcoreleft();
    EXPECT_EQ(pc::farmalloc(0), nullptr);
    // A size this close to the 32-bit limit would wrap to a small one if a header were added to
    // it.
    EXPECT_EQ(pc::farmalloc(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(pc::farcalloc(0x10000, 0x10001), nullptr);  // the product overflows 32 bits
    EXPECT_EQ(pc::farcalloc(1000, 1000), nullptr);        // more than the arena
    EXPECT_EQ(pc::farcoreleft(), initial);
    EXPECT_NE(pc::farmalloc(100), nullptr);
}

TEST_F(far_heap, farcalloc_gives_zeroed_memory_even_where_data_was_before) {
    void* dirty = pc::farmalloc(256);
    std::memset(dirty, 0xAB, 256);
    pc::farfree(dirty);
    auto* clean = static_cast<unsigned char*>(pc::farcalloc(16, 16));
    // Needed for the test to mean anything: only at the same address do the 0xAB bytes lie under
    // the new block.
    ASSERT_EQ(static_cast<void*>(clean), dirty);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(clean[i], 0) << i;
}

TEST_F(far_heap, farrealloc_keeps_the_contents_whether_it_grows_in_place_or_moves) {
    const uint32_t initial = pc::farcoreleft();
    auto* a = static_cast<char*>(pc::farmalloc(100));
    // Nine bytes take the terminator along, so the string comparisons below can work.
    std::memcpy(a, "contents", 9);
    // Nothing follows a: it grows in place.
    auto* grown = static_cast<char*>(pc::farrealloc(a, 3000));
    EXPECT_EQ(grown, a);
    EXPECT_STREQ(grown, "contents");
    // A block behind it forces a move.
    void* blocker = pc::farmalloc(100);
    auto* moved = static_cast<char*>(pc::farrealloc(grown, 6000));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, grown);
    EXPECT_STREQ(moved, "contents");
    // Shrinking stays in place and gives the rest back.
    const uint32_t before_shrink = pc::farcoreleft();
    EXPECT_EQ(pc::farrealloc(moved, 16), moved);
    EXPECT_STREQ(moved, "contents");
    // farcoreleft reports the largest single allocation, not the sum, so the freed tail need not
    // raise it by its own size.
    EXPECT_GE(pc::farcoreleft(), before_shrink);
    pc::farfree(moved);
    pc::farfree(blocker);
    EXPECT_EQ(pc::farcoreleft(), initial);
}

TEST_F(far_heap, a_farrealloc_that_cannot_be_met_leaves_the_block_alone) {
    auto* a = static_cast<char*>(pc::farmalloc(100));
    std::strcpy(a, "kept");
    void* blocker = pc::farmalloc(100);
    // With a header, 65536 bytes exceed the whole arena, so neither growing nor moving can work.
    // The null result leaves a owned by the caller.
    EXPECT_EQ(pc::farrealloc(a, 65536), nullptr);
    EXPECT_STREQ(a, "kept");
    pc::farfree(blocker);
    pc::farfree(a);
    EXPECT_EQ(pc::farcoreleft(), 65536 - header);
}

TEST_F(far_heap, farrealloc_of_null_allocates_and_to_zero_frees) {
    void* a = pc::farrealloc(nullptr, 64);
    ASSERT_NE(a, nullptr);
    // Null here means freed, not failed, as the full free space on the next line confirms.
    EXPECT_EQ(pc::farrealloc(a, 0), nullptr);
    EXPECT_EQ(pc::farcoreleft(), 65536 - header);
    pc::farfree(nullptr);  // no effect
    EXPECT_EQ(pc::farcoreleft(), 65536 - header);
}

TEST_F(far_heap, the_arena_size_is_the_machine_setting) {
    use_arena(655360);
    EXPECT_EQ(pc::heap_size(), 655360u);
    EXPECT_EQ(pc::farcoreleft(), 655360 - header);
}

using far_heap_death = far_heap;

TEST_F(far_heap_death, freeing_a_block_twice_stops_the_program) {
    void* a = pc::farmalloc(32);
    pc::farfree(a);
    // The second free runs in a child process, so the death does not end the test run.
    EXPECT_DEATH(pc::farfree(a), "not a block of the far heap");
}

TEST_F(far_heap_death, freeing_memory_from_elsewhere_stops_the_program) {
    static char elsewhere[64];
    // The 16 bytes in front keep a look at the supposed header inside the array.
    EXPECT_DEATH(pc::farfree(elsewhere + 16), "not a block of the far heap");
}

}  // namespace

#ifdef PC_SANITIZED
namespace {

// The arena is ours, so AddressSanitizer knows only what the heap poisons.
TEST_F(far_heap_death, the_sanitizer_sees_an_overrun_and_a_use_after_free) {
    // Volatile keeps the compiler from dropping stores whose result is never read.
    auto* block = static_cast<volatile char*>(pc::farmalloc(10));
    // Index 10 is the first byte past the request, so the poison has to begin at the requested
    // size, not at a rounded one.
    EXPECT_DEATH(block[10] = 1, "use-after-poison");
    pc::farfree(const_cast<char*>(block));
    EXPECT_DEATH(block[0] = 1, "use-after-poison");
}

}  // namespace
#endif
