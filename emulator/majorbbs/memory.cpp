// The host's allocator, with a fault switch for the tests.
#include <cstdlib>

#include "emulator/control.h"
#include "host/majorbbs.h"

namespace {
int failures_asked = 0;
size_t live = 0;
}  // namespace

extern "C" void* allocate(uint16_t size) {
  if (failures_asked > 0) {
    --failures_asked;
    return nullptr;
  }
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) ++live;
  return block;
}

extern "C" void release(void* block) {
  if (block == nullptr) return;
  --live;
  std::free(block);
}

namespace emu {
void fail_allocations(int count) { failures_asked = count; }
size_t live_allocations() { return live; }
}  // namespace emu
