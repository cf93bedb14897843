#include "emulator/loop_heap.h"

#include <malloc.h>

#include <climits>

namespace {

// Unused heap costs address space only: the kernel gives it memory as it is
// first touched, which needs no change to the memory map.
constexpr int heap_step = 64 * 1024 * 1024;
// The allocator's largest threshold: blocks up to it come from the heap.
constexpr int mapped_block_threshold = 32 * 1024 * 1024;

}  // namespace

namespace emu {

bool hold_loop_heap() {
  // Growing the heap and trimming it both take the memory map's lock for
  // writing, as does mapping or unmapping a block of its own.
  return mallopt(M_TOP_PAD, heap_step) == 1 && mallopt(M_TRIM_THRESHOLD, INT_MAX) == 1 &&
         mallopt(M_MMAP_THRESHOLD, mapped_block_threshold) == 1;
}

}  // namespace emu
