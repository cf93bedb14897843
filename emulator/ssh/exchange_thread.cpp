#include "emulator/ssh/exchange_thread.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <uv.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "emulator/host_loop.h"

namespace emu {

using exchange_clock = std::chrono::steady_clock;

// A session handed over. The loop owns it while it is in `inbox` or
// `outbox`, the thread while it is its own (`active`); `stepping` is held
// for a step, so that the loop taking it back can wait for one under way.
struct exchange_job {
  int fd = -1;  // the thread's own copy of the session's socket
  exchange_step step = nullptr;
  void* context = nullptr;
  exchange_clock::time_point until = exchange_clock::time_point::max();
  short wants = 0;                      // what the next step waits for; 0: step at once
  short ready = 0;                      // what the socket was ready for in the last poll
  std::atomic<bool> cancelled = false;  // taken back: the thread drops it
  std::mutex stepping;
};

namespace {

// The thread's heap, made on start: making an allocator's arena, or
// growing it, changes the process's memory map, whose lock a page fault of
// the loop would wait for. Made before any caller and never trimmed (the
// held heap's settings, emulator/loop_heap.h), it changes the map no more.
constexpr size_t heap_made_ready = 2 * 1024 * 1024;

struct exchange_thread {
  std::thread thread;
  int wake_fd = -1;  // an eventfd: new jobs, a job taken back, the stop
  // An eventfd the loop watches for `outbox`. (libuv's async handle would
  // have the loop spin and yield while a thread is in the middle of waking
  // it.)
  int done_fd = -1;
  uv_poll_t* done_watch = nullptr;
  exchange_given_back on_given_back = nullptr;
  std::mutex lock;  // held only for the lists and flags below, never for a step
  std::vector<exchange_job*> inbox, outbox;
  bool stopping = false;
};
exchange_thread* running = nullptr;

void drop(exchange_job* job) {
  ::close(job->fd);
  delete job;
}

void signal(int eventfd) {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(eventfd, &one, sizeof one);
}

void clear(int eventfd) {
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(eventfd, &count, sizeof count);
}

void wake(const exchange_thread& t) { signal(t.wake_fd); }

bool take_out(std::vector<exchange_job*>& list, exchange_job* job) {
  const auto found = std::find(list.begin(), list.end(), job);
  if (found == list.end()) return false;
  list.erase(found);
  return true;
}

// On the loop: the sessions the thread gave back.
void hand_back_done(uv_poll_t* handle, int, int) {
  auto* t = static_cast<exchange_thread*>(handle->data);
  clear(t->done_fd);
  std::vector<exchange_job*> done;
  {
    std::lock_guard held(t->lock);
    done.swap(t->outbox);
  }
  for (exchange_job* job : done) {
    void* context = job->context;
    drop(job);
    t->on_given_back(context);
  }
}

// How long the thread may sleep: until the first job's limit, or for ever.
int poll_timeout_ms(const std::vector<exchange_job*>& active) {
  auto first = exchange_clock::time_point::max();
  for (const exchange_job* job : active) first = std::min(first, job->until);
  if (first == exchange_clock::time_point::max()) return -1;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(first - exchange_clock::now());
  return static_cast<int>(std::clamp<int64_t>(wait.count(), 0, INT_MAX));
}

// Waits for a socket, a limit or a wake-up, and notes what each job's
// socket is ready for.
void wait_for_work(const exchange_thread& t, const std::vector<exchange_job*>& active) {
  std::vector<pollfd> watched{{t.wake_fd, POLLIN, 0}};
  for (const exchange_job* job : active) watched.push_back({job->fd, job->wants, 0});
  if (::poll(watched.data(), watched.size(), poll_timeout_ms(active)) < 0) return;
  if (watched[0].revents != 0) clear(t.wake_fd);
  for (size_t i = 0; i < active.size(); ++i) active[i]->ready = watched[i + 1].revents;
}

// New jobs become the thread's own, ready for their first step; jobs taken
// back are dropped. False once the thread is to stop.
bool take_new_work(exchange_thread& t, std::vector<exchange_job*>& active) {
  std::lock_guard held(t.lock);
  for (exchange_job* job : t.inbox) active.push_back(job);
  t.inbox.clear();
  std::erase_if(active, [](exchange_job* job) {
    const bool cancelled = job->cancelled;
    if (cancelled) drop(job);
    return cancelled;
  });
  return !t.stopping;
}

// Runs the job's step when its socket is ready for what it wanted (or it is
// new): true when it is done, or its time is up.
bool step_when_ready(exchange_job& job) {
  if (exchange_clock::now() >= job.until) return true;
  const short woken = job.wants | POLLERR | POLLHUP | POLLNVAL;
  if (job.wants != 0 && (job.ready & woken) == 0) return false;
  std::lock_guard held(job.stepping);
  if (job.cancelled) return false;  // dropped at the next look at the lists
  short wants = 0;
  const bool done = job.step(job.context, &wants);
  job.wants = wants != 0 ? wants : POLLIN;
  job.ready = 0;
  return done;
}

void give_back(exchange_thread& t, exchange_job* job) {
  {
    std::lock_guard held(t.lock);
    if (job->cancelled) {
      drop(job);
      return;
    }
    t.outbox.push_back(job);
  }
  signal(t.done_fd);
}

// The thread: steps of the jobs handed to it, until it is stopped.
void serve_jobs(exchange_thread* t) {
  pthread_setname_np(pthread_self(), "ssh-exchange");
  // The thread's first block makes its heap, at this size; freed, it stays.
  void* volatile made_ready = std::malloc(heap_made_ready);
  std::free(made_ready);
  std::vector<exchange_job*> active;
  while (take_new_work(*t, active)) {
    std::erase_if(active, [t](exchange_job* job) {
      if (!step_when_ready(*job)) return false;
      give_back(*t, job);
      return true;
    });
    wait_for_work(*t, active);
  }
  for (exchange_job* job : active) drop(job);
}

void close_wake_ups(exchange_thread& t) {
  if (t.done_watch != nullptr)
    uv_close(reinterpret_cast<uv_handle_t*>(t.done_watch),
             [](uv_handle_t* handle) { delete reinterpret_cast<uv_poll_t*>(handle); });
  if (t.wake_fd >= 0) ::close(t.wake_fd);
  if (t.done_fd >= 0) ::close(t.done_fd);
}

// The thread's wake-up and the loop's watch of its hand-backs.
bool make_wake_ups(exchange_thread& t, std::string* error) {
  t.wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  t.done_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (t.wake_fd < 0 || t.done_fd < 0) {
    *error = std::string("SSH key exchange thread: no eventfd: ") + std::strerror(errno);
    return false;
  }
  t.done_watch = new uv_poll_t;
  if (uv_poll_init(host_loop(), t.done_watch, t.done_fd) != 0) {
    delete t.done_watch;
    t.done_watch = nullptr;
    *error = "SSH key exchange thread: the loop cannot watch its eventfd";
    return false;
  }
  t.done_watch->data = &t;
  uv_poll_start(t.done_watch, UV_READABLE, hand_back_done);
  return true;
}

}  // namespace

bool start_exchange_thread(exchange_given_back given_back, std::string* error) {
  if (running != nullptr) return true;
  auto t = std::make_unique<exchange_thread>();
  t->on_given_back = given_back;
  if (!make_wake_ups(*t, error)) {
    close_wake_ups(*t);
    return false;
  }
  try {
    t->thread = std::thread(serve_jobs, t.get());
  } catch (const std::system_error& failed) {
    *error = std::string("SSH key exchange thread: ") + failed.what();
    close_wake_ups(*t);
    return false;
  }
  running = t.release();
  return true;
}

void stop_exchange_thread() {
  if (running == nullptr) return;
  {
    std::lock_guard held(running->lock);
    running->stopping = true;
  }
  wake(*running);
  running->thread.join();
  for (exchange_job* job : running->inbox) drop(job);
  for (exchange_job* job : running->outbox) drop(job);
  close_wake_ups(*running);
  delete running;
  running = nullptr;
}

bool hand_to_exchange_thread(int fd, exchange_step step, void* context,
                             std::chrono::milliseconds limit, exchange_job** job) {
  if (running == nullptr) return false;
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return false;
  auto* handed = new exchange_job;
  handed->fd = own;
  handed->step = step;
  handed->context = context;
  if (limit.count() > 0) handed->until = exchange_clock::now() + limit;
  *job = handed;
  {
    std::lock_guard held(running->lock);
    running->inbox.push_back(handed);
  }
  wake(*running);
  return true;
}

void take_back_from_exchange_thread(exchange_job* job) {
  std::lock_guard held(running->lock);
  if (take_out(running->inbox, job) || take_out(running->outbox, job)) {
    drop(job);
    return;
  }
  job->cancelled = true;
  // A step under way ends first; the thread drops the job at its next look.
  std::lock_guard step_done(job->stepping);
  wake(*running);
}

}  // namespace emu
