// The scheduler's slice for the host's own threads: how long a thread may
// keep the processor once it has it, before a thread waiting may take it.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace emu {

// The loop's slice: long enough for a turn, short enough that the loop,
// on waking, takes the processor at once from a thread with a longer one.
inline constexpr uint32_t loop_slice_us = 100;

// Asks that the calling thread run in slices of `slice_us` microseconds
// (0: the kernel's default; the kernel holds a slice to 100 us - 100 ms),
// its policy and niceness kept. A thread started later inherits it. False,
// and nothing changed, where the kernel keeps no slice of a thread's own
// (before Linux 6.12) or refuses.
bool ask_for_slice(uint32_t slice_us);

struct thread_schedule {
  int policy = -1;  // SCHED_OTHER, SCHED_BATCH, ...
  int niceness = 0;
  uint64_t slice_ns = 0;  // 0 where the kernel keeps no slice of a thread's own
};
// How thread `tid` (0: the calling one) is scheduled; false when it cannot
// be read (the thread has ended).
bool read_schedule(pid_t tid, thread_schedule* s);

}  // namespace emu
