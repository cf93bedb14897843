// Real file-system faults for the tests: a tiny tmpfs as the working
// directory, made full or read-only, and read-only bind mounts of single
// files. These stop root too, unlike permission bits. Mounts are made in a
// mount namespace of the test process's own when the kernel allows one, so
// they vanish with the process even if a test dies half-way.
#pragma once

#include <cstddef>
#include <string>

namespace test {

// Mounts a tmpfs of `bytes` over `dir`. False and the reason when mounting
// is not permitted here.
bool mount_tmpfs(const std::string& dir, size_t bytes, std::string* why);
// Makes the mount at `dir` read-only, or writable again.
bool remount(const std::string& dir, bool read_only, std::string* why);
// Binds `path` onto itself read-only: it can be neither written, removed nor
// replaced by a rename.
bool bind_read_only(const std::string& path, std::string* why);
// Lazily unmounts whatever is mounted at `path`; no error when nothing is.
void unmount(const std::string& path);
// Fills the file system holding `dir` with a file "FILLER" until it has no
// room left. The number of bytes written.
size_t fill_file_system(const std::string& dir);

}  // namespace test
