// The loop's heap, held: once settled, the loop's allocations and frees leave
// the process's memory map as it is (the lock of which a password worker may
// hold), also for blocks the allocator would otherwise map of their own.
#include "emulator/loop_heap.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/fixture.h"

namespace {

// From small records to a pasted screen's worth and a whole file read in,
// freed in the order taken: the last free leaves the heap's top unused,
// which the allocator would give back.
const size_t block_sizes[] = {24, 600, 4096, 40000, 200 * 1024, 1024 * 1024, 6 * 1024 * 1024};

std::vector<void*> take_blocks() {
  std::vector<void*> blocks;
  for (int round = 0; round < 3; ++round)
    for (const size_t size : block_sizes) blocks.push_back(std::malloc(size));
  return blocks;
}

void free_blocks(const std::vector<void*>& blocks) {
  for (void* block : blocks) std::free(block);
}

std::string memory_map() { return test::read_file("/proc/self/maps"); }

TEST(LoopHeap, AllocationsOnceSettledLeaveTheMemoryMapAlone) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps a heap of its own";
#endif
  ASSERT_TRUE(emu::hold_loop_heap());
  free_blocks(take_blocks());  // the heap grows once, by the large step
  const std::string settled = memory_map();
  void* const settled_break = sbrk(0);

  std::vector<void*> blocks = take_blocks();
  for (void* block : blocks) ASSERT_NE(block, nullptr);
  EXPECT_EQ(memory_map(), settled) << "while the blocks are held";
  EXPECT_EQ(sbrk(0), settled_break);
  free_blocks(blocks);
  EXPECT_EQ(memory_map(), settled) << "once they are freed";
  EXPECT_EQ(sbrk(0), settled_break);
}

}  // namespace
