// Searches a process's writable memory for a secret: the tests' proof that a
// password checked by the host left no copy behind.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace test {

// The addresses in every readable, writable mapping of this process (heap,
// stacks, the libraries' data; not the sanitizers' shadow ranges) where the
// needle's `length` bytes stand, leaving out the needle itself.
std::vector<const void*> copies_in_writable_memory(const char* needle, size_t length);
// The same for another process, read through /proc/PID/mem (the tests start
// it, so they may). How many copies; -1 when its memory cannot be read.
long copies_in_process_memory(pid_t pid, const char* needle, size_t length);

}  // namespace test
