// The loop's heap, held once the host has settled: the loop's allocations
// then leave the process's memory map alone, so the loop never waits for the
// map's lock, which a password worker holds for tens of milliseconds while
// libsodium maps (and fills in) or unmaps a hash's memory.
#pragma once

namespace emu {

// Has the allocator grow the heap in large steps, never give memory back to
// the kernel, and serve any block the loop takes from the heap rather than
// from a mapping of its own. Called first thing: the heap's next growth is
// the large step. False, and the allocator as it was in part, where it
// refuses (a sanitizer's allocator).
bool hold_loop_heap();

}  // namespace emu
