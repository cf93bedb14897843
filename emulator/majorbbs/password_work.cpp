// The loop's side of the password work. The hashing runs in a process of
// its own, bbs-password-worker (started once, at the host's start-up), so
// that nothing the loop does can wait on it: libsodium maps and unmaps a
// hash's 64 MiB holding the memory map's lock, which threads of this process
// would share with every page fault of the loop. Jobs go to it over a
// SOCK_SEQPACKET socket pair, at most four out at once and in arrival
// order, and each verdict comes back as one packet the loop's watch reads.
//
// A job's password is copied into the job, sent, and wiped here at once;
// the worker wipes its copy, and the stack its hashing used, as soon as the
// hash is done. The loop wipes the whole job before freeing it on every
// path (given up, queued or out).
#include "emulator/majorbbs/password_work.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "emulator/console_control.h"
#include "emulator/control.h"
#include "emulator/host_loop.h"
#include "emulator/install_layout.h"
#include "emulator/majorbbs/password_wire.h"
#include "host/majorbbs.h"

extern char** environ;

namespace password_work {

static_assert(password_limit == password_wire::password_limit);

struct job {
  int16_t user_number;
  bool given_up;
  done_routine done;
  password_wire::job wire;
};

}  // namespace password_work

namespace {

using password_work::job;

std::deque<job*> waiting;
std::vector<job*> started;  // sent to the worker, not yet back (at most running_limit)
bool held = false;
job* job_of[emu::max_channels] = {};
uint32_t next_id = 1;

// The worker process and the loop's end of the socket pair.
pid_t worker_pid = -1;
int worker_socket = -1;
uv_poll_t worker_watch;

void discard(job* j) {
  sodium_memzero(j, sizeof *j);
  delete j;
}

// bbs-password-worker stands beside the running program, in the build tree
// as when installed (emulator/install_layout.h).
std::string worker_program() { return emu::program_directory() / "bbs-password-worker"; }

// Starts the worker with its end of a new socket pair as descriptor 3 and
// nothing else of the host's open; in a process group of its own, so that a
// Ctrl-C at the terminal leaves it to finish what the host hands it while
// shutting down. False, with a host message, when it cannot be started.
bool spawn_worker(int worker_end) {
  const std::string program = worker_program();
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, worker_end, password_wire::worker_fd);
  posix_spawn_file_actions_addclosefrom_np(&files, password_wire::worker_fd + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, every;
  sigemptyset(&none);
  sigfillset(&every);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &every);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  char* const argv[] = {const_cast<char*>("bbs-password-worker"), nullptr};
  const int failed = posix_spawn(&worker_pid, program.c_str(), &files, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&files);
  if (failed != 0) {
    worker_pid = -1;
    emu::host_message("cannot start the password worker \"" + program +
                      "\": " + std::strerror(failed) + "; log-ons fail");
    return false;
  }
  return true;
}

void take_back_jobs(uv_poll_t*, int, int);

// The worker and the loop's watch on its socket; false when it cannot run.
bool worker_running() {
  if (worker_socket >= 0) return true;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
  const bool spawned = spawn_worker(ends[1]);
  close(ends[1]);
  if (!spawned || uv_poll_init(emu::host_loop(), &worker_watch, ends[0]) != 0) {
    close(ends[0]);
    return false;
  }
  worker_socket = ends[0];
  uv_poll_start(&worker_watch, UV_READABLE, take_back_jobs);
  return true;
}

void finish(job* j, bool passed, const char* hash, int hashes) {
  if (!j->given_up) {
    job_of[j->user_number] = nullptr;
    j->done(j->user_number, passed, hash, hashes);
  }
  discard(j);
}

void fail(job* j) { finish(j, false, "", 0); }

// The worker has gone (it should not): what it had fails, and the next job
// starts a new one.
void lose_worker() {
  uv_close(reinterpret_cast<uv_handle_t*>(&worker_watch), nullptr);
  close(worker_socket);
  worker_socket = -1;
  if (worker_pid > 0) waitpid(worker_pid, nullptr, 0);
  worker_pid = -1;
  emu::host_message("the password worker ended; its checks failed");
  std::vector<job*> lost;
  lost.swap(started);
  for (job* j : lost) fail(j);
}

// Sends the waiting jobs, in arrival order, while fewer than four are out.
void start_waiting_jobs() {
  while (!held && !waiting.empty() && started.size() < password_wire::running_limit) {
    job* j = waiting.front();
    waiting.pop_front();
    const bool sent = worker_running() &&
                      send(worker_socket, &j->wire, sizeof j->wire, MSG_NOSIGNAL | MSG_DONTWAIT) ==
                          static_cast<ssize_t>(sizeof j->wire);
    // The only copy of the password left is the worker's.
    sodium_memzero(j->wire.password, sizeof j->wire.password);
    sodium_memzero(j->wire.first_password, sizeof j->wire.first_password);
    if (!sent) {
      fail(j);  // nothing can hash it: the caller hears of a failed check
      continue;
    }
    started.push_back(j);
  }
}

// Back on the loop: every verdict that has come, handed on in the order
// the jobs were sent.
void take_back_jobs(uv_poll_t*, int, int) {
  std::vector<password_wire::verdict> back;
  for (;;) {
    password_wire::verdict v;
    const ssize_t got = recv(worker_socket, &v, sizeof v, MSG_DONTWAIT);
    if (got == static_cast<ssize_t>(sizeof v)) {
      back.push_back(v);
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) break;
    lose_worker();
    break;
  }
  for (auto at = started.begin(); at != started.end();) {
    const auto verdict = std::find_if(back.begin(), back.end(),
                                      [&](const auto& v) { return v.id == (*at)->wire.id; });
    if (verdict == back.end()) {
      ++at;
      continue;
    }
    job* const j = *at;
    at = started.erase(at);
    verdict->hash[sizeof verdict->hash - 1] = '\0';
    finish(j, verdict->passed, verdict->hash, verdict->hashes);
  }
  start_waiting_jobs();
}

// The job table covers every channel the host can have.
bool has_job_slot(int16_t user_number) {
  return user_number >= 0 && user_number < emu::max_channels;
}

}  // namespace

namespace password_work {

bool start() { return worker_running(); }

pid_t worker_process() { return worker_pid; }

bool submit(const request& r) {
  if (!has_job_slot(r.user_number) || job_of[r.user_number] != nullptr || r.done == nullptr)
    return false;
  const size_t length = std::strlen(r.password);
  if (length > password_limit || std::strlen(r.hash) >= crypto_pwhash_STRBYTES) return false;
  if (r.first_password != nullptr &&
      std::strlen(r.first_password) > password_wire::first_password_limit)
    return false;
  if (sodium_init() < 0) return false;
  job* j = new job{};
  j->user_number = r.user_number;
  j->done = r.done;
  password_wire::job& w = j->wire;
  w.id = next_id++;
  w.make = r.hash[0] == '\0' && r.first_password == nullptr;
  w.make_first = r.first_password != nullptr;
  std::memcpy(w.password, r.password, length);
  w.length = static_cast<uint32_t>(length);
  if (w.make_first) copy_text(w.first_password, r.first_password, sizeof w.first_password);
  copy_text(w.hash, r.hash, sizeof w.hash);
  w.opslimit = r.opslimit;
  w.memlimit = r.memlimit;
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
