/*
 * Finds byte-for-byte copies of a needle in writable memory, in this process or another. Both
 * searches take their address ranges from the process's maps file and share one matching loop;
 * this process's memory is read in place, while another's is first copied into a buffer, one
 * mapping at a time. A match must therefore lie within a single mapping.
 */
#include "tests/support/memory_scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace test {

namespace {

struct mapping {
  unsigned long start, end;
};

// The readable, writable mappings of /proc/PID/maps worth searching.
std::vector<mapping> writable_mappings(const std::string& maps_file) {
  std::vector<mapping> found;
  std::ifstream maps(maps_file);
  for (std::string line; std::getline(maps, line);) {
    unsigned long start = 0, end = 0;
    char perms[5] = "";
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) != 3) continue;
    if (perms[0] != 'r' || perms[1] != 'w') continue;
    // Mappings larger than 1 GiB are left out; one of exactly 1 GiB is still searched.
    if (line.find("[vvar") != std::string::npos || end - start > (size_t{1} << 30)) continue;
    found.push_back({start, end});
  }
  return found;
}

// Offsets in [begin, begin + size) where the needle's bytes stand, except
// the needle itself.
__attribute__((no_sanitize("address"))) void find_copies(const uint8_t* begin, size_t size,
                                                         const char* needle, size_t length,
                                                         std::vector<const void*>* copies) {
  // Moves on by one byte even after a match, so overlapping copies count: "aa" in the three bytes
  // "aaa" is found at offsets 0 and 1.
  for (size_t i = 0; i + length <= size; ++i) {
    if (begin[i] != static_cast<uint8_t>(needle[0])) continue;
    size_t k = 1;
    while (k < length && begin[i + k] == static_cast<uint8_t>(needle[k])) ++k;
    // Only this one address is excluded; a second copy held by the caller is reported.
    if (k == length && begin + i != reinterpret_cast<const uint8_t*>(needle))
      copies->push_back(begin + i);
  }
}

}  // namespace

std::vector<const void*> copies_in_writable_memory(const char* needle, size_t length) {
  std::vector<const void*> copies;
  // Reserved before the maps are read, so the first 64 finds allocate nothing while the listed
  // ranges are being searched.
  copies.reserve(64);
  const std::vector<mapping> mappings = writable_mappings("/proc/self/maps");
  for (const mapping& m : mappings)
    find_copies(reinterpret_cast<const uint8_t*>(m.start), m.end - m.start, needle, length,
                &copies);
  return copies;
}

long copies_in_process_memory(pid_t pid, const char* needle, size_t length) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const int mem = ::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) return -1;
  long copies = 0;
  std::vector<uint8_t> region;
  std::vector<const void*> found;
  for (const mapping& m : writable_mappings(proc + "/maps")) {
    region.resize(m.end - m.start);
    // Offsets in the mem file are virtual addresses. A short read is searched as far as it got,
    // and an unreadable mapping is skipped.
    const ssize_t n = ::pread(mem, region.data(), region.size(), static_cast<off_t>(m.start));
    if (n <= 0) continue;
    found.clear();
    find_copies(region.data(), static_cast<size_t>(n), needle, length, &found);
    copies += static_cast<long>(found.size());
  }
  explicit_bzero(region.data(), region.size());
  ::close(mem);
  return copies;
}

}  // namespace test
