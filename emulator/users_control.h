// The emulated host's per-user arrays (the host_array of host/majorbbs.h),
// for the host libraries that keep one.
#pragma once

#include <cstdint>

struct host_array {
  uint8_t* base;
  uint16_t element_size;
  uint16_t count;
};
