// bbs-password-worker: the host's password hashing, in a process of its own.
// The host starts it once, at start-up, with its end of a socket pair as
// descriptor 3, and hands it at most four jobs at once in arrival order; each
// of its four threads takes the next job off the socket, hashes, sends the
// verdict back and wipes the job and the stack its hashing used. It ends when
// the host closes the socket (or ends itself).
//
// Why a process: libsodium maps, fills in and unmaps 64 MiB for each hash,
// holding the memory map's lock; threads of the host's would share that lock
// with the loop, whose every page fault then waits on a hashing worker.
//
// The threads run in the idle class, so the loop takes a shared core from
// them at once. A job that has run for `starved_after_ms` (the loop has kept
// its core that long) raises its thread to a batch thread at niceness 10, a
// tenth of the loop's weight, so log-ons still finish while the loop is
// saturated; the thread stays raised while jobs keep coming, and goes back
// to the idle class once none has come for `raised_linger_ms`.
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include "emulator/majorbbs/password_wire.h"
#include "emulator/majorbbs/used_stack.h"

namespace {

using password_wire::job;
using password_wire::verdict;

constexpr int64_t starved_after_ms = 1000;
constexpr int64_t guard_every_ms = 250;
constexpr int raised_niceness = 10;
constexpr int raised_linger_ms = 200;

int64_t monotonic_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// What the guard knows of each worker thread.
struct worker_state {
  std::atomic<pid_t> tid{0};
  std::atomic<int64_t> job_since_ms{0};  // 0: waiting for a job
  std::atomic<bool> raised{false};
};
worker_state workers[password_wire::running_limit];
// Worker threads hashing now: the guard sleeps while none is, so an idle
// host's worker process does not wake.
std::atomic<int> hashing{0};

void be_idle(worker_state& w) {
  const sched_param none{};
  sched_setscheduler(0, SCHED_IDLE, &none);
  w.raised.store(false);
}

void hash(const job& j, verdict* v) {
  v->id = j.id;
  std::memcpy(v->hash, j.hash, sizeof v->hash);
  v->hash[sizeof v->hash - 1] = '\0';
  if (j.make_first) {
    ++v->hashes;
    if (crypto_pwhash_str(v->hash, j.first_password,
                          strnlen(j.first_password, sizeof j.first_password - 1), j.opslimit,
                          j.memlimit) != 0)
      v->hash[0] = '\0';
  }
  ++v->hashes;
  const size_t length = std::min<size_t>(j.length, password_wire::password_limit);
  if (j.make)
    v->passed = crypto_pwhash_str(v->hash, j.password, length, j.opslimit, j.memlimit) == 0;
  else
    v->passed = v->hash[0] != '\0' && crypto_pwhash_str_verify(v->hash, j.password, length) == 0;
}

// Whether a job is there, or comes within `raised_linger_ms`: the loop
// sends the next one only once it has read a verdict.
bool job_comes_soon() {
  pollfd socket{password_wire::worker_fd, POLLIN, 0};
  return poll(&socket, 1, raised_linger_ms) > 0;
}

// One worker thread's life: a job off the socket, its verdict back, the job
// wiped; until the host closes its end.
void serve(worker_state* w) {
  w->tid.store(gettid());
  be_idle(*w);
  pthread_setname_np(pthread_self(), "password-work");
  for (;;) {
    job j;
    if (w->raised.load() && !job_comes_soon()) be_idle(*w);
    const ssize_t got = recv(password_wire::worker_fd, &j, sizeof j, 0);
    if (got == 0) _exit(0);  // the host is gone
    if (got != static_cast<ssize_t>(sizeof j)) {
      sodium_memzero(&j, sizeof j);
      if (got < 0 && errno == EINTR) continue;
      _exit(got < 0 ? 1 : 0);
    }
    w->job_since_ms.store(monotonic_ms());
    hashing.fetch_add(1);
    hashing.notify_one();
    verdict v{};
    hash(j, &v);
    sodium_memzero(&j, sizeof j);
    password_work::wipe_used_stack();
    w->job_since_ms.store(0);
    hashing.fetch_sub(1);
    if (send(password_wire::worker_fd, &v, sizeof v, MSG_NOSIGNAL) !=
        static_cast<ssize_t>(sizeof v))
      _exit(1);
  }
}

// Raises each job that has waited too long behind a busy loop; it looks
// only while some job is being hashed.
void guard() {
  for (;;) {
    hashing.wait(0);
    usleep(guard_every_ms * 1000);
    const int64_t now = monotonic_ms();
    for (worker_state& w : workers) {
      const int64_t since = w.job_since_ms.load();
      if (since == 0 || now - since < starved_after_ms || w.raised.load()) continue;
      const pid_t tid = w.tid.load();
      const sched_param none{};
      if (sched_setscheduler(tid, SCHED_BATCH, &none) == 0) {
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), raised_niceness);
        w.raised.store(true);
      }
    }
  }
}

}  // namespace

int main() {
  // Ends with the host, even one that never closed the socket.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (sodium_init() < 0) return 1;
  for (worker_state& w : workers) std::thread(serve, &w).detach();
  guard();
}
