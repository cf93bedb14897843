// Password hashing and checking off the host's loop: each job runs in the
// host's password worker process, at most a few at once and started in
// arrival order; only its verdict (or the hash it made) comes back to the loop.
// Internal to MAJORBBS.
#pragma once

#include <sodium.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace password_work {

// The longest password a job takes, without its terminator.
inline constexpr size_t password_limit = 127;

// What the loop learns when a job is back: whether the check passed (or the
// hash was made), the hash made (or checked against) and the hashes the job
// computed. Not called for a job given up.
using done_routine = void (*)(int16_t user_number, bool passed, const char* hash, int hashes);

struct request {
  int16_t user_number = -1;
  const char* password = "";  // copied into the job; the caller wipes its own copy
  // A check: the hash to check against. A hash to make: empty.
  const char* hash = "";
  // A check against a hash the job makes first from `first_password` (the
  // one unknown user-IDs are checked against, before it exists).
  const char* first_password = nullptr;
  unsigned long long opslimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
  size_t memlimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;
  done_routine done = nullptr;
};
// Starts the worker process now, if it is not running; false when it cannot.
bool start();
// Its process id, -1 while none runs.
pid_t worker_process();
// Queues the job; one channel has at most one at a time (false then).
bool submit(const request& r);
// Whether the channel's job is queued or running.
bool pending(int16_t user_number);
// Gives up the channel's job: its password is wiped now (or by its worker as
// soon as it is done) and no verdict comes back. False when there was none.
bool give_up(int16_t user_number);
// Turns the host's loop until every job is back (tests).
void finish_all();
// The same, unless jobs are held: then at once.
void wait_unless_held();
// Test switch: while held, jobs wait in the queue and no worker starts one.
void hold(bool on);

}  // namespace password_work
