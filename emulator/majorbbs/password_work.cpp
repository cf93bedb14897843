// The password workers. A job owns the only copy of the password it was
// handed; its worker wipes it, and the stack its hashing used, as soon as
// the hash is done, and the loop wipes the whole job before freeing it, on
// every path (given up, queued or running).
//
// The workers are threads of this file's own rather than the loop's pool:
// libuv's pool hands a job back through uv_async_send, and a loop that finds
// that call half done spins and then yields the processor. On a core the
// loop shares with the workers, the thread it yields to is as likely a
// worker hashing, which keeps the core until the next tick (4 ms), while the
// callers on line wait. Here nothing the loop does can wait for a worker:
// the loop hands a job to an idle worker through that worker's own slot and
// semaphore, and the worker hands it back with a flag in the job and a write
// to an eventfd after it. No lock is shared: a worker at its low priority,
// put off while holding one, would hold up the loop in turn.
#include "emulator/majorbbs/password_work.h"

#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <deque>
#include <system_error>
#include <thread>
#include <vector>

#include "emulator/control.h"
#include "emulator/host_loop.h"
#include "emulator/scheduling.h"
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
  int worker;   // the slot of the worker it was handed to
  bool hashed;  // set by the worker, once, after everything above; read with acquire
};

}  // namespace password_work

namespace {

using password_work::job;

std::deque<job*> waiting;
std::vector<job*> started;  // handed to the workers, not yet back (at most running_limit)
bool held = false;
job* job_of[emu::max_channels] = {};

void discard(job* j) {
  sodium_memzero(j, sizeof *j);
  delete j;
}

// What the loop and one worker share. Never destroyed: the workers wait on
// them until the process ends.
struct worker_slot {
  sem_t go;  // posted by the loop once `assigned` is set
  job* assigned = nullptr;
  bool running = false;  // on the loop only: its thread has started
  bool busy = false;     // on the loop only: from handing a job out until it is back
};
worker_slot* slots() {
  static worker_slot* const all = [] {
    auto* made = new worker_slot[running_limit];
    for (int i = 0; i < running_limit; ++i) sem_init(&made[i].go, 0, 0);
    return made;
  }();
  return all;
}

// The loop learns of jobs that are back through this eventfd.
int back_fd = -1;
uv_poll_t back_watch;

// A worker gives way to the loop, on a core they share: at niceness 10 its
// weight is a tenth of the loop's, so the callers on line are served first
// while the hashing still gets its share however busy the loop is; as a
// batch thread it does not take the processor from the loop on waking; and
// it gives up the loop's short slice it was started with, so that the loop,
// on waking, takes the processor from it at once. Each is a thread's own to
// ask for; where one is refused the worker runs as it was.
void give_way_to_the_loop() {
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), worker_niceness);
  const sched_param none{};
  sched_setscheduler(0, SCHED_BATCH, &none);
  emu::ask_for_slice(0);
}

// The hashing, and nothing of the host's.
void hash(job& j) {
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

void hand_back(job& j) {
  std::atomic_ref<bool>(j.hashed).store(true, std::memory_order_release);
  const uint64_t one = 1;
  // Only a counter at its limit refuses, and then the loop is woken already.
  [[maybe_unused]] const ssize_t written = write(back_fd, &one, sizeof one);
}

// A worker's life. Its signals are blocked from its start (start_workers),
// so only a job handed out ends its wait. Once its job is back the slot is
// the loop's to fill again. It takes its name once it has given way, so a
// thread named a password worker (in top, or to a test) runs as one.
void serve(worker_slot* slot) {
  give_way_to_the_loop();
  pthread_setname_np(pthread_self(), "password-work");
  for (;;) {
    // Only a signal fails the wait, and the worker's are blocked.
    while (sem_wait(&slot->go) != 0) continue;
    job* const j = slot->assigned;
    hash(*j);
    hand_back(*j);
  }
}

void take_back_jobs(uv_poll_t*, int, int);

// The eventfd and its watch, made once; false when the host cannot have them.
bool ready_to_take_back() {
  if (back_fd >= 0) return true;
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return false;
  if (uv_poll_init(emu::host_loop(), &back_watch, fd) != 0) {
    close(fd);
    return false;
  }
  back_fd = fd;
  return true;
}

// The workers, one for each job out at once, all started as the first is
// needed: a thread's stack is a new mapping, which would wait for the memory
// map's lock held by a worker already hashing (libsodium maps and fills in a
// hash's memory holding it), and the loop with it. False while none runs.
bool start_workers() {
  worker_slot* const all = slots();
  if (all[running_limit - 1].running) return true;
  // Signals are the loop's to take: the worker starts with them blocked, as
  // one that blocked them itself would take one that came before it did.
  sigset_t every, loop_mask;
  sigfillset(&every);
  pthread_sigmask(SIG_BLOCK, &every, &loop_mask);
  try {
    for (int i = 0; i < running_limit; ++i) {
      if (all[i].running) continue;
      std::thread(serve, &all[i]).detach();
      all[i].running = true;
    }
  } catch (const std::system_error&) {
    // The jobs wait for the workers there are.
  }
  pthread_sigmask(SIG_SETMASK, &loop_mask, nullptr);
  return all[0].running;
}

// A worker with nothing to do, or -1.
int idle_worker() {
  const worker_slot* const all = slots();
  for (int i = 0; i < running_limit; ++i)
    if (all[i].running && !all[i].busy) return i;
  return -1;
}

void finish(job* j) {
  if (!j->given_up) {
    job_of[j->user_number] = nullptr;
    j->done(j->user_number, j->passed, j->hash, j->hashes);
  }
  discard(j);
}

void start_waiting_jobs() {
  while (!held && !waiting.empty()) {
    job* j = waiting.front();
    if (!ready_to_take_back() || !start_workers()) {
      // Nothing can hash it: the caller hears of a failed check.
      waiting.pop_front();
      sodium_memzero(j->password, sizeof j->password);
      j->passed = false;
      finish(j);
      continue;
    }
    const int worker = idle_worker();
    if (worker < 0) return;  // it waits its turn
    waiting.pop_front();
    started.push_back(j);
    if (started.size() == 1) uv_poll_start(&back_watch, UV_READABLE, take_back_jobs);
    worker_slot& slot = slots()[worker];
    slot.busy = true;
    j->worker = worker;
    slot.assigned = j;
    sem_post(&slot.go);
  }
}

// Back on the loop: every job whose worker is done, in the order started.
void take_back_jobs(uv_poll_t*, int, int) {
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = read(back_fd, &count, sizeof count);
  std::vector<job*> back;
  for (auto at = started.begin(); at != started.end();) {
    if (std::atomic_ref<bool>((*at)->hashed).load(std::memory_order_acquire)) {
      slots()[(*at)->worker].busy = false;
      back.push_back(*at);
      at = started.erase(at);
    } else {
      ++at;
    }
  }
  if (started.empty()) uv_poll_stop(&back_watch);
  for (job* j : back) finish(j);
  start_waiting_jobs();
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
  while (!started.empty() || !waiting.empty()) uv_run(emu::host_loop(), UV_RUN_ONCE);
}

void wait_unless_held() {
  while (!held && (!started.empty() || !waiting.empty())) uv_run(emu::host_loop(), UV_RUN_ONCE);
}

void hold(bool on) {
  held = on;
  start_waiting_jobs();
}

}  // namespace password_work
