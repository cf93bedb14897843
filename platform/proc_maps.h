// The process's own memory map as Linux lists it in /proc/self/maps, for the
// module (free pages near the host's code) and the emulated extender (is an
// address code). Plain reads into a fixed buffer: no allocation, no stdio.
#pragma once

#include <cstdint>

struct memory_mapping {
  uintptr_t start;  // first byte
  uintptr_t end;    // one past the last byte
  bool readable;
  bool writable;
  bool executable;
};

// Calls `visit` for each mapping in address order until it returns false.
// False when /proc/self/maps cannot be read.
bool visit_memory_mappings(bool (*visit)(const memory_mapping& mapping, void* context),
                           void* context);
