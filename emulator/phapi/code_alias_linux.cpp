// Writable aliases of code on Linux, without ever making code writable: the
// page is copied into a memfd, mapped again read-execute at its own address
// (same bytes, so running code does not notice) and mapped read-write
// elsewhere. Both views share the same physical pages.
//
// The host runs every hooked routine on its one thread and never forks
// without exec: a forked child would share these MAP_SHARED pages, and its
// patches would change the parent's code.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "emulator/extender_control.h"
#include "emulator/phapi/code_alias.h"
#include "platform/proc_maps.h"

#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U  // Linux 6.3; older kernels refuse it with EINVAL
#endif

namespace {

struct aliased_page {
  uintptr_t address;  // the code page
  int fd;             // its memfd, kept open to build straddling windows
  uint8_t* alias;     // read-write view of the page
};
struct straddle_window {
  uintptr_t first;  // the first of two adjacent code pages
  uint8_t* alias;   // read-write view of both, contiguous
};
aliased_page pages[256];
size_t page_count = 0;
straddle_window windows[64];
size_t window_count = 0;

uintptr_t page_size() { return static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)); }

aliased_page* find_page(uintptr_t address) {
  for (size_t i = 0; i < page_count; ++i)
    if (pages[i].address == address) return &pages[i];
  return nullptr;
}

// Whether `address` lies in a mapping that is readable and executable.
bool executable(uintptr_t address) {
  struct query {
    uintptr_t address;
    bool found;
  } q{address, false};
  visit_memory_mappings(
      [](const memory_mapping& m, void* context) {
        query& q = *static_cast<query*>(context);
        if (q.address < m.start || q.address >= m.end) return true;
        q.found = m.readable && m.executable;
        return false;
      },
      &q);
  return q.found;
}

int new_memfd() {
  int fd = memfd_create("code-alias", MFD_CLOEXEC | MFD_EXEC);
  if (fd < 0 && errno == EINVAL) fd = memfd_create("code-alias", MFD_CLOEXEC);
  return fd;
}

uint16_t alias_page(uintptr_t address, aliased_page** result) {
  if ((*result = find_page(address)) != nullptr) return 0;
  if (page_count == sizeof pages / sizeof pages[0]) return emu::error_not_enough_memory;
  if (!executable(address)) return emu::error_invalid_address;
  const uintptr_t size = page_size();
  const int fd = new_memfd();
  if (fd < 0) return emu::error_not_enough_memory;
  void* alias = MAP_FAILED;
  if (pwrite(fd, reinterpret_cast<void*>(address), size, 0) == static_cast<ssize_t>(size))
    alias = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (alias == MAP_FAILED) {
    close(fd);
    return emu::error_not_enough_memory;
  }
  if (mmap(reinterpret_cast<void*>(address), size, PROT_READ | PROT_EXEC, MAP_SHARED | MAP_FIXED,
           fd, 0) == MAP_FAILED) {
    munmap(alias, size);
    close(fd);
    return emu::error_not_enough_memory;
  }
  pages[page_count] = {address, fd, static_cast<uint8_t*>(alias)};
  *result = &pages[page_count++];
  return 0;
}

// Five bytes across a page boundary need one contiguous writable view of both
// pages: map the two memfds side by side into one reserved range.
uint16_t straddle_alias(const aliased_page& first, const aliased_page& second, uint8_t** alias) {
  for (size_t i = 0; i < window_count; ++i) {
    if (windows[i].first == first.address) {
      *alias = windows[i].alias;
      return 0;
    }
  }
  if (window_count == sizeof windows / sizeof windows[0]) return emu::error_not_enough_memory;
  const uintptr_t size = page_size();
  void* base = mmap(nullptr, 2 * size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return emu::error_not_enough_memory;
  uint8_t* view = static_cast<uint8_t*>(base);
  if (mmap(view, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, first.fd, 0) == MAP_FAILED ||
      mmap(view + size, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, second.fd, 0) ==
          MAP_FAILED) {
    munmap(base, 2 * size);
    return emu::error_not_enough_memory;
  }
  windows[window_count++] = {first.address, view};
  *alias = view;
  return 0;
}

}  // namespace

namespace phapi {

uint16_t make_code_alias(void* code, void** alias) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(code);
  const uintptr_t first = address & ~(page_size() - 1);
  const uintptr_t last = (address + 4) & ~(page_size() - 1);
  aliased_page* first_page = nullptr;
  aliased_page* last_page = nullptr;
  if (uint16_t rc = alias_page(first, &first_page); rc != 0) return rc;
  if (last == first) {
    *alias = first_page->alias + (address - first);
    return 0;
  }
  if (uint16_t rc = alias_page(last, &last_page); rc != 0) return rc;
  uint8_t* window = nullptr;
  if (uint16_t rc = straddle_alias(*first_page, *last_page, &window); rc != 0) return rc;
  *alias = window + (address - first);
  return 0;
}

size_t code_alias_pages() { return page_count; }

}  // namespace phapi
