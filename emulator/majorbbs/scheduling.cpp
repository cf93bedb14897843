#include "emulator/scheduling.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The kernel's struct sched_attr as first defined; glibc declares neither it
// nor the calls, and the kernel's own header clashes with <sched.h>.
struct thread_attributes {
  uint32_t size;
  uint32_t sched_policy;
  uint64_t sched_flags;
  int32_t sched_nice;
  uint32_t sched_priority;
  uint64_t sched_runtime;  // a fair thread's slice, in ns (0: the default)
  uint64_t sched_deadline;
  uint64_t sched_period;
};

bool read_attributes(pid_t tid, thread_attributes* a) {
  return syscall(SYS_sched_getattr, tid, a, sizeof *a, 0) == 0;
}

}  // namespace

namespace emu {

bool ask_for_slice(uint32_t slice_us) {
  thread_attributes a{};
  if (!read_attributes(0, &a) || (a.sched_policy != SCHED_OTHER && a.sched_policy != SCHED_BATCH))
    return false;
  a.size = sizeof a;
  a.sched_runtime = uint64_t{slice_us} * 1000;
  if (syscall(SYS_sched_setattr, 0, &a, 0) != 0) return false;
  // An older kernel takes the call and ignores the slice: only the slice
  // read back tells (the default reads back as its length).
  thread_attributes now{};
  return read_attributes(0, &now) && (slice_us == 0 || now.sched_runtime == a.sched_runtime);
}

bool read_schedule(pid_t tid, thread_schedule* s) {
  thread_attributes a{};
  if (!read_attributes(tid, &a)) return false;
  s->policy = static_cast<int>(a.sched_policy);
  s->niceness = a.sched_nice;
  s->slice_ns = a.sched_runtime;
  return true;
}

}  // namespace emu
