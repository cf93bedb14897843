/*
 * Reads the map in chunks and hands each complete, well-formed line to the visitor as a
 * memory_mapping. An unfinished line at the end of a chunk is kept and completed by the next read.
 */
#include "platform/proc_maps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace {

// Leaves `p` on the first character that is not a lower-case hex digit; a `p` that has not moved
// means there was no number. "1f-" gives 1 * 16 + 15 = 31 and stops at the dash.
uintptr_t parse_hex(const char*& p) {
  uintptr_t value = 0;
  for (;; ++p) {
    const char c = *p;
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return value;
    value = value * 16 + static_cast<uintptr_t>(digit);
  }
}

// One line: "start-end perms ...". False for a line that is not one.
bool parse_line(const char* line, memory_mapping* mapping) {
  const char* p = line;
  mapping->start = parse_hex(p);
  if (p == line || *p != '-') return false;
  const char* end_digits = ++p;
  mapping->end = parse_hex(p);
  // Four characters, the space and "rwx", must remain before p[1] to p[3] are read.
  if (p == end_digits || *p != ' ' || std::strlen(p) < 4) return false;
  mapping->readable = p[1] == 'r';
  mapping->writable = p[2] == 'w';
  mapping->executable = p[3] == 'x';
  return true;
}

}  // namespace

bool visit_memory_mappings(bool (*visit)(const memory_mapping& mapping, void* context),
                           void* context) {
  const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A line is at most a path (PATH_MAX) and its fields, well inside the buffer.
  char buffer[8192];
  size_t filled = 0;
  bool going = true;
  while (going) {
    // One byte stays free for the terminator that strchr needs.
    const ssize_t got = read(fd, buffer + filled, sizeof buffer - 1 - filled);
    if (got <= 0) break;
    filled += static_cast<size_t>(got);
    buffer[filled] = '\0';
    char* line = buffer;
    for (char* end; going && (end = std::strchr(line, '\n')) != nullptr; line = end + 1) {
      *end = '\0';
      memory_mapping mapping;
      if (parse_line(line, &mapping)) going = visit(mapping, context);
    }
    // With 4096 bytes held and the last newline at index 4000, 95 bytes move to the front.
    filled = static_cast<size_t>(buffer + filled - line);
    std::memmove(buffer, line, filled);
  }
  close(fd);
  return true;
}
