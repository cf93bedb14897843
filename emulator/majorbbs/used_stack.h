// Wiping what libsodium's hashing leaves on the stack, for the host's own
// hashing and for bbs-password-worker's. Header-only: both programs take it.
#pragma once

#include <sodium.h>

namespace password_work {

// libsodium's hashing leaves bytes of the password in the stack frames it
// used (BLAKE2b keeps its input in a buffer on the stack). Called right after
// a hash or a check on the same thread, this frame lies where theirs lay, and
// wipes them.
__attribute__((noinline)) inline void wipe_used_stack() {
  unsigned char area[64 * 1024];
  sodium_memzero(area, sizeof area);
  __asm__ __volatile__("" : : "r"(area) : "memory");
}

}  // namespace password_work
