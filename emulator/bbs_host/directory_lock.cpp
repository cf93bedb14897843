#include "emulator/bbs_host/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "emulator/control.h"

namespace {

// The process ID the holder wrote, or "unknown" while it has not written it
// (or could not).
std::string holder() {
  const int fd = emu::open_own_file(host_pid_file, O_RDONLY);
  char text[24] = {};
  const ssize_t n = fd >= 0 ? ::read(fd, text, sizeof text - 1) : -1;
  if (fd >= 0) ::close(fd);
  std::string pid(text, n > 0 ? static_cast<size_t>(n) : 0);
  if (!pid.empty() && pid.back() == '\n') pid.pop_back();
  const bool digits = !pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos;
  return digits ? pid : "unknown";
}

// False when the directory or the disk takes no file: the lock holds all the
// same, and a second host names the first "unknown".
bool write_pid() {
  const int fd = emu::open_own_file(host_pid_file, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) return false;
  const std::string pid = std::to_string(::getpid()) + "\n";
  const bool written = ::write(fd, pid.data(), pid.size()) == static_cast<ssize_t>(pid.size());
  return ::close(fd) == 0 && written;
}

}  // namespace

bool lock_working_directory(const std::string& dir, std::string* error) {
  const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int why = errno;
    if (fd >= 0) ::close(fd);
    *error = why == EWOULDBLOCK
                 ? "another host runs in " + dir + " (process " + holder() +
                       "); stop it or choose another --dir"
                 : "cannot lock the working directory " + dir + ": " + std::strerror(why);
    return false;
  }
  write_pid();
  return true;  // the descriptor stays open, and so the lock held, until the host exits
}
