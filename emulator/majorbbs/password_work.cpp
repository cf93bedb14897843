// The password workers. A job owns the only copy of the password it was
// handed; its worker wipes it, and the stack its hashing used, as soon as
// the hash is done, and the loop wipes the whole job before freeing it, on
// every path (given up, queued or running).
#include "emulator/majorbbs/password_work.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <deque>

#include "emulator/control.h"
#include "emulator/host_loop.h"
#include "host/majorbbs.h"

namespace {

// Argon2id at the interactive cost takes 64 MiB a job: a few at once keep
// the host's memory bounded and leave cores for the loop.
constexpr int running_limit = 4;
constexpr size_t first_password_limit = 63;
constexpr int worker_niceness = 10;

}  // namespace

namespace password_work {

struct job {
  uv_work_t work;
  int16_t user_number;
  bool given_up;
  bool make;        // make a hash of the password (else check it)
  bool make_first;  // check against a hash made first of first_password
  char password[password_limit + 1];
  size_t length;
  char first_password[first_password_limit + 1];
  char hash[crypto_pwhash_STRBYTES];
  unsigned long long opslimit;
  size_t memlimit;
  bool passed;
  int hashes;
  done_routine done;
};

}  // namespace password_work

namespace {

using password_work::job;

std::deque<job*> waiting;
int running = 0;
bool held = false;
job* job_of[emu::max_channels] = {};

void discard(job* j) {
  sodium_memzero(j, sizeof *j);
  delete j;
}

// A worker that shares a core with the loop gives way to it: the callers on
// line are served first, the hashing takes what the loop leaves.
void give_way_to_the_loop() {
  thread_local bool lowered = false;
  if (lowered) return;
  lowered = true;
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), worker_niceness);
}

// On a worker: the hashing, and nothing of the host's.
void work(uv_work_t* request) {
  give_way_to_the_loop();
  job& j = *static_cast<job*>(request->data);
  if (j.make_first) {
    ++j.hashes;
    if (crypto_pwhash_str(j.hash, j.first_password, std::strlen(j.first_password), j.opslimit,
                          j.memlimit) != 0)
      j.hash[0] = '\0';
  }
  ++j.hashes;
  if (j.make)
    j.passed = crypto_pwhash_str(j.hash, j.password, j.length, j.opslimit, j.memlimit) == 0;
  else
    j.passed = j.hash[0] != '\0' && crypto_pwhash_str_verify(j.hash, j.password, j.length) == 0;
  sodium_memzero(j.password, sizeof j.password);
  password_work::wipe_used_stack();
}

void start_waiting_jobs();

// Back on the loop.
void work_done(uv_work_t* request, int) {
  job* j = static_cast<job*>(request->data);
  --running;
  if (!j->given_up) {
    job_of[j->user_number] = nullptr;
    j->done(j->user_number, j->passed, j->hash, j->hashes);
  }
  discard(j);
  start_waiting_jobs();
}

void start_waiting_jobs() {
  while (!held && running < running_limit && !waiting.empty()) {
    job* j = waiting.front();
    waiting.pop_front();
    ++running;
    j->work.data = j;
    if (uv_queue_work(emu::host_loop(), &j->work, work, work_done) != 0) {
      sodium_memzero(j->password, sizeof j->password);
      j->passed = false;
      work_done(&j->work, 0);
      return;
    }
  }
}

// The job table covers every channel the host can have.
bool has_job_slot(int16_t user_number) {
  return user_number >= 0 && user_number < emu::max_channels;
}

}  // namespace

namespace password_work {

__attribute__((noinline)) void wipe_used_stack() {
  unsigned char area[64 * 1024];
  sodium_memzero(area, sizeof area);
  __asm__ __volatile__("" : : "r"(area) : "memory");
}

bool submit(const request& r) {
  if (!has_job_slot(r.user_number) || job_of[r.user_number] != nullptr || r.done == nullptr)
    return false;
  const size_t length = std::strlen(r.password);
  if (length > password_limit || std::strlen(r.hash) >= crypto_pwhash_STRBYTES) return false;
  if (r.first_password != nullptr && std::strlen(r.first_password) > first_password_limit)
    return false;
  if (sodium_init() < 0) return false;
  job* j = new job{};
  j->user_number = r.user_number;
  j->make = r.hash[0] == '\0' && r.first_password == nullptr;
  j->make_first = r.first_password != nullptr;
  std::memcpy(j->password, r.password, length);
  j->length = length;
  if (j->make_first) copy_text(j->first_password, r.first_password, sizeof j->first_password);
  copy_text(j->hash, r.hash, sizeof j->hash);
  j->opslimit = r.opslimit;
  j->memlimit = r.memlimit;
  j->done = r.done;
  job_of[r.user_number] = j;
  waiting.push_back(j);
  start_waiting_jobs();
  return true;
}

bool pending(int16_t user_number) { return has_job_slot(user_number) && job_of[user_number]; }

bool give_up(int16_t user_number) {
  if (!pending(user_number)) return false;
  job* j = job_of[user_number];
  job_of[user_number] = nullptr;
  j->given_up = true;
  for (auto at = waiting.begin(); at != waiting.end(); ++at) {
    if (*at != j) continue;
    waiting.erase(at);
    discard(j);
    break;
  }
  return true;
}

void finish_all() {
  hold(false);
  while (running > 0 || !waiting.empty()) uv_run(emu::host_loop(), UV_RUN_ONCE);
}

void wait_unless_held() {
  while (!held && (running > 0 || !waiting.empty())) uv_run(emu::host_loop(), UV_RUN_ONCE);
}

void hold(bool on) {
  held = on;
  start_waiting_jobs();
}

}  // namespace password_work
