#include "emulator/descriptor_table.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace emu {

bool reserve_descriptor_table() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  const rlim_t most = std::min<rlim_t>(limit.rlim_cur, reserved_descriptors);
  const int source = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (source < 0) return false;
  // The kernel grows the table to cover the descriptor asked for, and never
  // shrinks it.
  const int highest = fcntl(source, F_DUPFD_CLOEXEC, static_cast<int>(most) - 1);
  ::close(source);
  if (highest < 0) return false;
  ::close(highest);
  return true;
}

}  // namespace emu
