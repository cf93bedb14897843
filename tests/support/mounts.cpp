/*
 * Makes real mounts and a full disk so that tests can meet genuine file-system errors. The two
 * functions that create mounts first try to move the process into its own mount namespace, whereas
 * remount works on a mount that already exists. Those that can fail return false and leave the
 * system's reason in *why.
 */
#include "tests/support/mounts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace test {

namespace {

// Once per process: a private copy of the mount table, when allowed. Without
// one the mounts are made in the host's table and unmounted by the tests.
void enter_own_mount_namespace() {
  // The static initialiser runs once, and a refusal is not reported: the mount that follows then
  // succeeds or fails by itself.
  static const bool done = [] {
    if (unshare(CLONE_NEWNS) != 0) return false;
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }();
  (void)done;
}

// Reads errno itself, so no other failing call may come between the error and this one; returning
// false lets callers report and return in one statement.
bool failed(const std::string& what, std::string* why) {
  *why = what + ": " + std::strerror(errno);
  return false;
}

}  // namespace

bool mount_tmpfs(const std::string& dir, size_t bytes, std::string* why) {
  enter_own_mount_namespace();
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
    return failed("mount -t tmpfs -o " + options + " tmpfs " + dir, why);
  return true;
}

bool remount(const std::string& dir, bool read_only, std::string* why) {
  // Without MS_BIND this changes the file system itself, not just one view of it.
  const unsigned long flags = MS_REMOUNT | (read_only ? MS_RDONLY : 0);
  if (mount(nullptr, dir.c_str(), nullptr, flags, nullptr) != 0)
    return failed(std::string("mount -o remount,") + (read_only ? "ro " : "rw ") + dir, why);
  return true;
}

bool bind_read_only(const std::string& path, std::string* why) {
  enter_own_mount_namespace();
  // Two steps are needed because Linux ignores MS_RDONLY on the call that creates a bind mount.
  if (mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
    return failed("mount --bind " + path + " " + path, why);
  if (mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    const std::string reason = "mount -o remount,bind,ro " + path;
    // Takes the still writable bind away again, so a failure leaves no mount behind.
    umount2(path.c_str(), MNT_DETACH);
    return failed(reason, why);
  }
  return true;
}

void unmount(const std::string& path) { umount2(path.c_str(), MNT_DETACH); }

size_t fill_file_system(const std::string& dir) {
  const std::string name = dir + "/FILLER";
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Zero also when the file cannot be created, as on a read-only file system.
  if (fd < 0) return 0;
  std::vector<char> block(4096, 'F');
  size_t total = 0;
  // Whole pages first, then byte by byte into what is left.
  for (size_t size : {block.size(), size_t{1}}) {
    for (;;) {
      const ssize_t n = write(fd, block.data(), size);
      if (n <= 0) break;
      total += static_cast<size_t>(n);
    }
  }
  fsync(fd);
  close(fd);
  return total;
}

}  // namespace test
