// The process's memory map as the module and the emulated extender read it:
// code, data and stack where this process really has them.
#include "platform/proc_maps.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <vector>

namespace {

// Each mapping is copied into the vector through the untyped context pointer, because the visitor
// is a captureless lambda. Returning true asks for the next mapping. A failed walk is recorded as
// a test failure, yet whatever was gathered is still returned.
std::vector<memory_mapping> all_mappings() {
  std::vector<memory_mapping> found;
  EXPECT_TRUE(visit_memory_mappings(
      [](const memory_mapping& m, void* context) {
        static_cast<std::vector<memory_mapping>*>(context)->push_back(m);
        return true;
      },
      &found));
  return found;
}

// Ranges are half-open: an address equal to m.end is outside m and may be the start of the next
// mapping. The result points into the caller's vector, so that vector must stay alive and
// unchanged while it is used.
const memory_mapping* holding(const std::vector<memory_mapping>& mappings, const void* address) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  for (const memory_mapping& m : mappings)
    if (a >= m.start && a < m.end) return &m;
  return nullptr;
}

TEST(ProcMaps, MappingsComeInOrderWithTheirPermissions) {
  const int on_stack = 0;
  // Mapped before the walk so that the snapshot contains it.
  void* read_only = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(read_only, MAP_FAILED);
  const std::vector<memory_mapping> mappings = all_mappings();
  ASSERT_GT(mappings.size(), 3u);
  for (size_t i = 0; i < mappings.size(); ++i) {
    EXPECT_LT(mappings[i].start, mappings[i].end);
    if (i > 0) {
      // Equality is allowed because neighbouring mappings may touch without a gap.
      EXPECT_LE(mappings[i - 1].end, mappings[i].start);
    }
  }
  struct expected_case {
    const char* what;
    const void* address;
    bool readable, writable, executable;
  };
  const expected_case cases[] = {
      {"code", reinterpret_cast<const void*>(&all_mappings), true, false, true},
      {"stack", &on_stack, true, true, false},
      {"read-only page", read_only, true, false, false},
  };
  for (const expected_case& c : cases) {
    const memory_mapping* m = holding(mappings, c.address);
    ASSERT_NE(m, nullptr) << c.what;
    EXPECT_EQ(m->readable, c.readable) << c.what;
    EXPECT_EQ(m->writable, c.writable) << c.what;
    EXPECT_EQ(m->executable, c.executable) << c.what;
  }
  munmap(read_only, 4096);
}

TEST(ProcMaps, TheWalkStopsWhenTheVisitorSaysSo) {
  int visits = 0;
  // Stopping early still counts as success: the visitor returns false at once, the call returns
  // true, and exactly one visit is counted.
  EXPECT_TRUE(visit_memory_mappings(
      [](const memory_mapping&, void* context) {
        ++*static_cast<int*>(context);
        return false;
      },
      &visits));
  EXPECT_EQ(visits, 1);
}

}  // namespace
