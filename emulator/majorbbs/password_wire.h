// The messages between the host's loop and its password worker process,
// one job or one verdict a packet over a SOCK_SEQPACKET socket pair. Both
// ends wipe every message that held a password once done with it.
// Internal to MAJORBBS and bbs-password-worker.
#pragma once

#include <sodium.h>

#include <cstddef>
#include <cstdint>

namespace password_wire {

// The worker's end of the socket pair, as the worker program finds it.
inline constexpr int worker_fd = 3;
// Jobs out at once: Argon2id at the interactive cost takes 64 MiB a job, so
// a few at once keep the memory bounded and leave cores for the loop.
inline constexpr int running_limit = 4;
inline constexpr size_t password_limit = 127;
inline constexpr size_t first_password_limit = 63;

struct job {
  uint32_t id;      // the loop's, given back with the verdict
  bool make;        // make a hash of the password (else check it)
  bool make_first;  // check against a hash made first of first_password
  uint64_t opslimit;
  uint64_t memlimit;
  uint32_t length;
  char password[password_limit + 1];
  char first_password[first_password_limit + 1];
  char hash[crypto_pwhash_STRBYTES];  // to check against (a check)
};

struct verdict {
  uint32_t id;
  bool passed;  // the check passed, or the hash was made
  int32_t hashes;
  char hash[crypto_pwhash_STRBYTES];  // made, or checked against
};

}  // namespace password_wire
