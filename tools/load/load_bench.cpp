// vantor-load: telnet clients on loopback against bbs-host, measured against
// a floor in the same run. The echo floor (vantor-echo-floor: one thread,
// epoll, each line echoed and copied to the three others of its group) and
// bbs-host both run, each with the same number of clients connected; at the
// host the clients log on through the real prompts and go to the
// teleconference in groups of four. Then floor and host take turns, a few
// seconds of steady load each, for a number of rounds: the machine's own
// swings (other work, its caches) weigh on both alike, and the CPU per line
// (the server's whole process, all its threads, from its CPU-time clock) is
// compared round by round. For each server it reports the time from a line
// to its echo (median, 99th percentile, max) and the CPU per line; then each
// round's ratio, their median and spread, and whether every line reached
// QD_VN.LOG exactly once.
//
// With --logon-storm N, N more callers (their accounts hashed at the host's
// interactive cost) log on at once while the others chat, in one round; the
// chatters' echo during the storm and the storm callers' time to get on line
// are reported. A client the host does not keep up with is slowed, its lines
// waiting in its own buffer: nothing is dropped, and the rate reached is
// reported beside the rate asked for.
//
// With --web-sessions N, each round runs the host's phase twice, without and
// with N web sessions watching (in turn, which first) the console (the monitor window, brought
// up by a web session's ALT-V before the rounds): the host's CPU per line
// with them against without, round by round, the time from a line to the
// next frame at a web session, and the host's CPU while the load rests, with
// and without them.
//
// With --ssh the host's load runs again over SSH on a fresh host, its storm
// callers over SSH too, and SSH's CPU per line is reported against telnet's.
//
// With --mqtt a second host publishes to a mosquitto of the run's own and
// takes its turn in every round after the first host: its CPU per line and
// echo are reported against the host that does not publish, and a viewer
// (vantor-log --mqtt with a session the broker keeps) checks that each of its
// lines arrived once. With --broker-away S the broker is stopped for S
// seconds of load on the publishing host, then started again: the chatters'
// echo meanwhile, the events the host dropped past its bound (and said so),
// and any lost beyond those are reported.
//
// Each echo is timed from the moment its line's carriage return went into
// the socket to the moment the client read it back; the clients wait in
// epoll with a timer set to the next line due, so neither end of that time
// waits on a polling interval.
#include <sodium.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/majorbbs.h"
#include "tools/common/loopback_host.h"
#include "tools/common/loopback_line.h"
#include "tools/load/web_watchers.h"

namespace {

using loopback::clock_type;
using loopback::ms_between;
using loopback::ms_since;
using loopback::percentile;

struct options {
  int clients = 256;
  double rate = 5;  // lines a second from each client
  int seconds = 20;
  int storm = 0;  // callers logging on at once during the load
  int fanout = 3;
  int rounds = 10;  // of a floor phase and a host phase
  bool floor = true;
  int drain_seconds = 60;
  bool ssh = false;
  int web_sessions = 0;
  bool mqtt = false;
  int broker_away = 0;  // seconds of load with the broker stopped
  std::string host_cpus, client_cpus, broker_cpus;
};

struct client {
  loopback::caller_line line;
  bool over_ssh = false;
  std::string id, password;
  loopback::telnet_text in;  // received, telnet commands taken out
  size_t matched = 0;        // text before this is accounted for
  int stage = 0;             // of the log-on; done at the last
  struct pending {
    std::string line;
    clock_type::time_point sent;  // when its last byte went to the socket
  };
  std::deque<pending> waiting;
  std::string outbox;  // what the socket has not taken yet
  // The outbox's lines in order, each with the bytes of it still there;
  // `timed` ones are the waiting lines from waiting[first_unsent] on.
  struct piece {
    size_t bytes;
    bool timed;
  };
  std::deque<piece> pieces;
  size_t first_unsent = 0;
  clock_type::time_point arrived;  // when the last arrivals were read
  bool connected = false;          // storm callers: in the arrivals' watch
  int sequence = 0;
  clock_type::time_point next_send;
  double log_on_ms = -1;  // storm callers: from connecting to being on line
};

// What a phase sent, what came back, and what it cost the server.
struct record {
  std::vector<std::string> sent_lines;
  struct echo {
    clock_type::time_point sent;
    double ms;
  };
  std::vector<echo> echoes;
  int64_t cpu_ns = 0;  // the server's, all its threads
  double seconds = 0;  // of load
  // What cpu_ns was measured over: the load and the wait for its last echoes,
  // when a server behind works off the lines still queued.
  double cpu_seconds = 0;
  size_t unanswered = 0;
  clock_type::time_point storm_from, storm_until;
  int storm_on_line = 0;
  // The loop's CPU over the storm beyond what the chatters took of it before,
  // per storm caller on line.
  double storm_loop_ms_per_log_on = 0;
  std::vector<double> storm_log_on_ms;
};

// Arrivals for many clients at once, and the wait for them: epoll with a
// timer for the next line due, so the clients send on time and see each
// echo as it comes, without polling.
class arrivals {
 public:
  arrivals()
      : epoll_(epoll_create1(EPOLL_CLOEXEC)),
        timer_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)),
        wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    watch(timer_, timer_event);
    watch(wake_, wake_event);
  }
  arrivals(const arrivals&) = delete;
  arrivals& operator=(const arrivals&) = delete;
  ~arrivals() {
    ::close(wake_);
    ::close(timer_);
    ::close(epoll_);
  }
  void add(client& c) {
    watched_.push_back(&c);
    if (c.over_ssh) ssh_.push_back(&c);
    watch(c.line.fd(), static_cast<uint32_t>(watched_.size() - 1));
  }
  // Ends a wait from another thread.
  void wake() {
    const uint64_t one = 1;
    if (::write(wake_, &one, sizeof one) < 0) return;
  }
  // Takes in what has arrived, waiting for the first of it up to `deadline`
  // (steady_clock is CLOCK_MONOTONIC), or until woken. Each client's
  // arrivals are stamped as it reads them.
  void read_until(clock_type::time_point deadline) {
    itimerspec at{};
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    at.it_value.tv_sec = std::max<int64_t>(0, ns / 1000000000);
    at.it_value.tv_nsec = ns <= 0 ? 1 : ns % 1000000000;
    timerfd_settime(timer_, TFD_TIMER_ABSTIME, &at, nullptr);
    epoll_event events[256];
    const int n = epoll_wait(epoll_, events, 256, -1);
    for (int i = 0; i < n; ++i) {
      const uint32_t which = events[i].data.u32;
      if (which == timer_event || which == wake_event) {
        uint64_t count;
        if (::read(which == timer_event ? timer_ : wake_, &count, sizeof count) < 0) continue;
        continue;
      }
      client& c = *watched_[which];
      if (c.over_ssh) continue;
      c.line.receive(c.in);
      c.arrived = clock_type::now();
    }
    // libssh may hold arrivals it read while it set up or sent: asked every
    // time, and told when its socket was readable.
    for (client* c : ssh_) {
      bool readable = false;
      for (int i = 0; i < n && !readable; ++i)
        readable = events[i].data.u32 < watched_.size() && watched_[events[i].data.u32] == c;
      const size_t had = c->in.text.size();
      c->line.receive(c->in, readable);
      if (c->in.text.size() != had) c->arrived = clock_type::now();
    }
  }
  void read(int timeout_ms) {
    read_until(clock_type::now() + std::chrono::milliseconds(timeout_ms));
  }

 private:
  static constexpr uint32_t timer_event = UINT32_MAX, wake_event = UINT32_MAX - 1;
  void watch(int fd, uint32_t which) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u32 = which;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
  }
  int epoll_, timer_, wake_;
  std::vector<client*> watched_, ssh_;
};

// Stamps each line whose last byte the socket took `sent` bytes ago.
void mark_sent(client& c, size_t sent) {
  const auto now = clock_type::now();
  while (sent > 0 && !c.pieces.empty()) {
    client::piece& p = c.pieces.front();
    const size_t taken = std::min(sent, p.bytes);
    p.bytes -= taken;
    sent -= taken;
    if (p.bytes > 0) break;
    if (p.timed) c.waiting[c.first_unsent++].sent = now;
    c.pieces.pop_front();
  }
}

void flush(client& c) {
  if (c.outbox.empty()) return;
  if (c.over_ssh) {
    c.line.send(c.outbox);
    mark_sent(c, c.outbox.size());
    c.outbox.clear();
    return;
  }
  // Never waiting: a client the host does not keep up with keeps its lines.
  const ssize_t n =
      ::send(c.line.fd(), c.outbox.data(), c.outbox.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n <= 0) return;
  c.outbox.erase(0, static_cast<size_t>(n));
  mark_sent(c, static_cast<size_t>(n));
}

// Queues a line; a timed one is the waiting line it belongs to, sent once
// its carriage return has gone: the host may echo the line from then on.
void queue(client& c, const std::string& line, bool timed) {
  c.outbox += line + "\r\n";
  c.pieces.push_back({line.size() + 1, timed});
  c.pieces.push_back({1, false});
}

void say(client& c, const std::string& line) {
  queue(c, line, false);
  flush(c);
}

// Whether `text` has come since the client's last match; moves past it.
bool came(client& c, const char* text) {
  const size_t at = c.in.text.find(text, c.matched);
  if (at == std::string::npos) return false;
  c.matched = at + std::strlen(text);
  return true;
}

std::vector<client> make_clients(const std::string& dir, const char* prefix, int count,
                                 bool interactive, bool append) {
  const std::vector<loopback::account> accounts = loopback::write_accounts(
      dir, prefix, count,
      interactive ? crypto_pwhash_OPSLIMIT_INTERACTIVE : crypto_pwhash_OPSLIMIT_MIN,
      interactive ? crypto_pwhash_MEMLIMIT_INTERACTIVE : crypto_pwhash_MEMLIMIT_MIN, append);
  std::vector<client> all(accounts.size());
  for (size_t i = 0; i < accounts.size(); ++i) {
    all[i].id = accounts[i].id;
    all[i].password = accounts[i].password;
  }
  return all;
}

// Connects every client by telnet, or over SSH pinning the host key
// `pinned`; false when one cannot.
bool connect_all(std::vector<client>& all, int port, arrivals& in,
                 const std::string* pinned = nullptr) {
  std::string error;
  for (client& c : all) {
    c.over_ssh = pinned != nullptr;
    if (!c.over_ssh && !c.line.open_telnet(port)) return false;
    if (c.over_ssh && !c.line.open_ssh(port, *pinned, &error)) {
      std::fprintf(stderr, "vantor-load: SSH: %s\n", error.c_str());
      return false;
    }
    in.add(c);
  }
  return true;
}

// Logs every chatter on through the prompts, then into the teleconference,
// four to a channel; how many got there within two minutes.
int log_on_chatters(std::vector<client>& all, arrivals& in) {
  const char* const prompts[] = {"User-ID (or NEW): ", "Password: ", "Your choice: ", "You are in ",
                                 "You are in channel load"};
  const auto start = clock_type::now();
  int on_line = 0;
  while (on_line < static_cast<int>(all.size()) && ms_since(start) < 120000) {
    in.read(5);
    for (size_t i = 0; i < all.size(); ++i) {
      client& c = all[i];
      if (c.stage >= 5 || !came(c, prompts[c.stage])) continue;
      const std::string answers[] = {c.id, c.password, "T", "/join load" + std::to_string(i / 4)};
      if (c.stage < 4) say(c, answers[c.stage]);
      if (++c.stage == 5) ++on_line;
    }
  }
  return on_line;
}

// One step of a storm caller's log-on; true once it is on line.
bool storm_step(client& c, clock_type::time_point started) {
  if (c.stage == 0 && came(c, "User-ID (or NEW): ")) {
    say(c, c.id);
    c.stage = 1;
  }
  if (c.stage == 1 && came(c, "Password: ")) {
    say(c, c.password);
    c.stage = 2;
  }
  if (c.stage == 2 && came(c, "Your choice: ")) {
    c.log_on_ms = ms_since(started);
    c.stage = 3;
    return true;
  }
  return false;
}

// Moves each client past the lines of its own that have come back, timing
// each echo, and forgets the text before them.
void take_echoes(std::vector<client>& all, record& r) {
  for (client& c : all) {
    while (!c.waiting.empty()) {
      const std::string want = c.waiting.front().line + "\r\n";
      const size_t at = c.in.text.find(want, c.matched);
      if (at == std::string::npos) break;
      r.echoes.push_back({c.waiting.front().sent, ms_between(c.waiting.front().sent, c.arrived)});
      c.matched = at + want.size();
      c.waiting.pop_front();
      --c.first_unsent;  // an echo comes only after its line went out
    }
    if (c.matched > 64 * 1024) {
      c.in.text.erase(0, c.matched);
      c.matched = 0;
    }
  }
}

// Every client due sends its next lines: 1/rate seconds apart, the clients
// spread evenly over that interval.
void send_due(std::vector<client>& all, clock_type::duration interval, record& r) {
  const auto now = clock_type::now();
  for (size_t i = 0; i < all.size(); ++i) {
    client& c = all[i];
    while (now >= c.next_send) {
      char line[64];
      std::snprintf(line, sizeof line, "L%zu-%d the quick brown fox jumps", i, c.sequence++);
      c.waiting.push_back({line, {}});
      r.sent_lines.push_back(line);
      queue(c, line, true);
      c.next_send += interval;
    }
    flush(c);
  }
}

// Where callers reach a server: its port, and over SSH the host key to pin.
struct entrance {
  int port = 0;
  const std::string* pinned = nullptr;  // null: telnet
  pid_t server = -1;                    // whose loop the storm's cost is read from
};

// Connects the storm callers while the load runs: by telnet at once, over
// SSH each on a thread of its own (libssh's client sets up blocking), in the
// idle class so they never delay the chatters' timing; each joins the
// arrivals' watch from the load's own thread as it is ready.
class storm_connector {
 public:
  storm_connector(std::vector<client>& storm, arrivals& in) : storm_(storm), in_(in) {}
  storm_connector(const storm_connector&) = delete;
  storm_connector& operator=(const storm_connector&) = delete;
  ~storm_connector() {
    for (std::thread& t : threads_) t.join();
  }
  // False when a telnet caller cannot connect.
  bool start(const entrance& at) {
    if (at.pinned == nullptr) {
      for (client& c : storm_) {
        if (!c.line.open_telnet(at.port)) return false;
        join(c);
      }
      return true;
    }
    for (client& c : storm_) threads_.emplace_back([this, &c, at] { connect_ssh(c, at); });
    return true;
  }
  // Watches the SSH callers that have connected since the last call.
  void take_ready() {
    std::vector<client*> ready;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ready.swap(ready_);
    }
    for (client* c : ready) join(*c);
  }

 private:
  void join(client& c) {
    in_.add(c);
    c.connected = true;
  }
  void connect_ssh(client& c, const entrance& at) {
    const sched_param idle{};
    sched_setscheduler(0, SCHED_IDLE, &idle);
    std::string error;
    c.over_ssh = true;
    if (!c.line.open_ssh(at.port, *at.pinned, &error)) {
      std::fprintf(stderr, "vantor-load: storm caller %s over SSH: %s\n", c.id.c_str(),
                   error.c_str());
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ready_.push_back(&c);
    }
    in_.wake();
  }

  std::vector<client>& storm_;
  arrivals& in_;
  std::mutex mutex_;
  std::vector<client*> ready_;
  std::vector<std::thread> threads_;
};

// The next moment the load must act: the earliest line due, or soon while a
// client the server does not keep up with still holds bytes.
clock_type::time_point next_due(const std::vector<client>& all, clock_type::time_point end) {
  clock_type::time_point due = end;
  for (const client& c : all) {
    due = std::min(due, c.next_send);
    if (!c.outbox.empty()) due = std::min(due, clock_type::now() + std::chrono::milliseconds(1));
  }
  return due;
}

// The loop's CPU readings of a phase with a storm: at its start, as the
// storm began, as its last caller got on line, and at the phase's end.
struct loop_readings {
  int64_t start = 0, storm = 0, last_on_line = 0, end = 0;
};

// The loop's CPU from the storm's start until its last caller got on line,
// less what the chatters took of it at their rate over the rest of the
// phase, before and after.
double storm_loop_ms(const loop_readings& cpu, double phase_ms, double storm_ms) {
  const double chat_ms =
      static_cast<double>((cpu.storm - cpu.start) + (cpu.end - cpu.last_on_line)) / 1e6;
  const double chat_rate = phase_ms > storm_ms ? chat_ms / (phase_ms - storm_ms) : 0;
  return static_cast<double>(cpu.last_on_line - cpu.storm) / 1e6 - chat_rate * storm_ms;
}

// The steady load for `seconds`; with storm callers, they connect after a
// quarter of it (at most five seconds) and log on at once.
record run_load(std::vector<client>& all, std::vector<client>& storm, double seconds,
                const options& o, const entrance& at, arrivals& in) {
  const auto interval =
      std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(1.0 / o.rate));
  const auto length =
      std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(seconds));
  const auto start = clock_type::now();
  for (size_t i = 0; i < all.size(); ++i) {
    all[i].next_send = start + interval * static_cast<long>(i) / static_cast<long>(all.size());
    all[i].matched = all[i].in.text.size();
  }
  record r;
  const auto storm_at = start + std::min(length / 4, clock_type::duration(std::chrono::seconds(5)));
  bool storm_started = false;
  storm_connector connector(storm, in);
  loop_readings loop_cpu;
  loop_cpu.start = loopback::main_thread_cpu_ns(at.server);
  const auto end = start + length;
  while (clock_type::now() < end) {
    send_due(all, interval, r);
    if (!storm.empty() && !storm_started && clock_type::now() >= storm_at) {
      storm_started = true;
      r.storm_from = r.storm_until = clock_type::now();
      loop_cpu.storm = loopback::main_thread_cpu_ns(at.server);
      if (!connector.start(at)) break;
    }
    in.read_until(storm_started || storm.empty() ? next_due(all, end)
                                                 : std::min(next_due(all, end), storm_at));
    take_echoes(all, r);
    if (!storm_started) continue;
    connector.take_ready();
    for (client& c : storm)
      if (c.connected && c.stage < 3 && storm_step(c, r.storm_from)) {
        ++r.storm_on_line;
        r.storm_until = clock_type::now();
        loop_cpu.last_on_line = loopback::main_thread_cpu_ns(at.server);
      }
  }
  r.seconds = ms_since(start) / 1000.0;
  if (storm_started && r.storm_on_line < static_cast<int>(storm.size()))
    r.storm_until = clock_type::now();
  loop_cpu.end = loopback::main_thread_cpu_ns(at.server);
  if (storm_started && r.storm_on_line > 0)
    r.storm_loop_ms_per_log_on =
        storm_loop_ms(loop_cpu, ms_since(start), ms_between(r.storm_from, r.storm_until)) /
        r.storm_on_line;
  for (const client& c : storm)
    if (c.log_on_ms >= 0) r.storm_log_on_ms.push_back(c.log_on_ms);
  return r;
}

// Waits for the last echoes (and the lines still in the clients' own
// buffers) up to the drain time; counts those that never came.
void drain(std::vector<client>& all, const options& o, record& r, arrivals& in) {
  const auto start = clock_type::now();
  for (;;) {
    for (client& c : all) flush(c);
    in.read(5);
    take_echoes(all, r);
    r.unanswered = 0;
    for (const client& c : all) r.unanswered += c.waiting.size();
    if (r.unanswered == 0 || ms_since(start) >= o.drain_seconds * 1000.0) return;
  }
}

void hang_up(std::vector<client>& all) {
  for (client& c : all) c.line.close();
}

// A server under load: its process and the clients connected to it (the
// storm callers connect during the load).
struct side {
  loopback::host_process server;
  std::vector<client> clients, storm;
  arrivals in;
  std::string pinned;  // the host key, when the callers come over SSH
  bool ssh = false;
};

// One phase of the load on a side, until its last echo came. The server's
// CPU counts until then: a server that falls behind works off what is still
// queued after the load, and those lines cost it as much as the others.
record run_phase(side& s, const options& o, double seconds, bool with_storm) {
  std::vector<client> no_storm;
  const auto start = clock_type::now();
  const int64_t cpu_before = loopback::cpu_ns(s.server.pid);
  const entrance at{s.ssh ? s.server.ssh_port : s.server.port, s.ssh ? &s.pinned : nullptr,
                    s.server.pid};
  record r = run_load(s.clients, with_storm ? s.storm : no_storm, seconds, o, at, s.in);
  drain(s.clients, o, r, s.in);
  r.cpu_ns = loopback::cpu_ns(s.server.pid) - cpu_before;
  r.cpu_seconds = ms_since(start) / 1000.0;
  return r;
}

// Adds a later phase's figures to the run's; what is still unanswered is
// what the later phase left.
void add_phase(record& run, const record& phase) {
  run.sent_lines.insert(run.sent_lines.end(), phase.sent_lines.begin(), phase.sent_lines.end());
  run.echoes.insert(run.echoes.end(), phase.echoes.begin(), phase.echoes.end());
  run.cpu_ns += phase.cpu_ns;
  run.seconds += phase.seconds;
  run.cpu_seconds += phase.cpu_seconds;
  run.unanswered = phase.unanswered;
  if (phase.storm_on_line > 0 || !phase.storm_log_on_ms.empty()) {
    run.storm_from = phase.storm_from;
    run.storm_until = phase.storm_until;
    run.storm_on_line = phase.storm_on_line;
    run.storm_loop_ms_per_log_on = phase.storm_loop_ms_per_log_on;
    run.storm_log_on_ms = phase.storm_log_on_ms;
  }
}

double cpu_us_per_line(const record& r) {
  return static_cast<double>(r.cpu_ns) / 1000.0 /
         static_cast<double>(std::max<size_t>(1, r.sent_lines.size()));
}

std::vector<double> echo_ms(const record& r, bool storm_only) {
  std::vector<double> ms;
  for (const auto& e : r.echoes)
    if (!storm_only || (e.sent >= r.storm_from && e.sent <= r.storm_until)) ms.push_back(e.ms);
  return ms;
}

void print_phase(const char* name, const options& o, const record& r) {
  const std::vector<double> ms = echo_ms(r, false);
  std::printf(
      "%s: %d clients at %.1f lines/s each for %.1f s: %zu lines sent (%.1f lines/s "
      "each), %zu echoed\n",
      name, o.clients, o.rate, r.seconds, r.sent_lines.size(),
      static_cast<double>(r.sent_lines.size()) / r.seconds / o.clients, ms.size());
  std::printf("%s: echo median %.2f ms, 99th percentile %.2f ms, max %.2f ms\n", name,
              percentile(ms, 0.5), percentile(ms, 0.99), percentile(ms, 1.0));
  std::printf("%s: CPU %.1f us per line (the whole process, all its threads: %.0f%% of one core)\n",
              name, cpu_us_per_line(r), static_cast<double>(r.cpu_ns) / 1e7 / r.cpu_seconds);
}

void print_storm(const options& o, const record& r) {
  const std::vector<double> ms = echo_ms(r, true);
  std::printf("log-on storm: %d of %d callers on line, the last after %.0f ms (median %.0f ms)\n",
              r.storm_on_line, o.storm, percentile(r.storm_log_on_ms, 1.0),
              percentile(r.storm_log_on_ms, 0.5));
  std::printf(
      "log-on storm: chatters' echo meanwhile (%zu lines): median %.2f ms, 99th "
      "percentile %.2f ms, max %.2f ms\n",
      ms.size(), percentile(ms, 0.5), percentile(ms, 0.99), percentile(ms, 1.0));
  std::printf("log-on storm: the loop's CPU per log-on %.2f ms (beyond the chatters' share)\n",
              r.storm_loop_ms_per_log_on);
}

// The loop's CPU per log-on over SSH against telnet's. The chatters' share
// taken off each can leave nothing to compare when they are many.
void print_log_on_ratio(const record& telnet, const record& ssh) {
  const double telnet_ms = telnet.storm_loop_ms_per_log_on;
  const double ssh_ms = ssh.storm_loop_ms_per_log_on;
  if (telnet_ms <= 0 || ssh_ms <= 0) {
    std::printf(
        "ssh against telnet: the loop's CPU per log-on cannot be compared (%.2f ms against %.2f "
        "ms): the chatters' share hides it (try --clients 1 --rate 1)\n",
        ssh_ms, telnet_ms);
    return;
  }
  std::printf("ssh against telnet: the loop's CPU per log-on %.2fx (%.2f ms against %.2f ms)\n",
              ssh_ms / telnet_ms, ssh_ms, telnet_ms);
}

// The floor with the same clients connected, no log-on.
bool open_floor(const options& o, const std::string& dir, side* s) {
  s->server = loopback::start_floor("vantor-load", dir, o.fanout);
  if (s->server.port == 0) return false;
  if (!o.host_cpus.empty()) loopback::pin_to_cpus(s->server.pid, o.host_cpus);
  s->clients = std::vector<client>(static_cast<size_t>(o.clients));
  if (!connect_all(s->clients, s->server.port, s->in)) {
    loopback::stop_host(s->server.pid);
    return false;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // every connection taken
  return true;
}

// A fresh host in `dir` with every chatter on line in the teleconference, by
// telnet or over SSH (the storm callers, who come later, the same way).
bool open_host(const options& o, const std::string& dir, bool ssh, side* s,
               const std::vector<std::string>& more = {}) {
  s->clients = make_clients(dir, "Load ", o.clients, false, false);
  if (o.storm > 0) s->storm = make_clients(dir, "Storm ", o.storm, true, true);
  if (s->clients.empty() || (o.storm > 0 && s->storm.empty())) {
    std::fprintf(stderr, "vantor-load: cannot write the accounts in %s\n", dir.c_str());
    return false;
  }
  // The host outlives the whole run: every round's floor phase and host
  // phase, each with a wait for its last echoes of up to --drain-seconds.
  const int lifetime = o.seconds * 2 + 2 * o.drain_seconds * o.rounds + 180;
  std::vector<std::string> arguments = {"--module",     "full",
                                        "--channels",   "256",
                                        "--exit-after", std::to_string(lifetime + o.broker_away)};
  arguments.insert(arguments.end(), more.begin(), more.end());
  s->server = loopback::start_host("vantor-load", dir, arguments);
  if (s->server.port == 0) return false;
  if (!o.host_cpus.empty()) loopback::pin_to_cpus(s->server.pid, o.host_cpus);
  s->ssh = ssh;
  s->pinned = loopback::read_file(dir + "/SSHHOST.PUB");
  if (ssh && s->server.ssh_port == 0) {
    std::fprintf(stderr, "vantor-load: the host takes no SSH callers\n");
    loopback::stop_host(s->server.pid);
    return false;
  }
  if (!connect_all(s->clients, ssh ? s->server.ssh_port : s->server.port, s->in,
                   ssh ? &s->pinned : nullptr)) {
    loopback::stop_host(s->server.pid);
    return false;
  }
  const int on_line = log_on_chatters(s->clients, s->in);
  if (on_line < o.clients) {
    std::fprintf(stderr, "vantor-load: only %d of %d clients got on line\n", on_line, o.clients);
    loopback::stop_host(s->server.pid);
    return false;
  }
  return true;
}

void close_floor(side& s) {
  hang_up(s.clients);
  loopback::stop_host(s.server.pid);
}

struct host_outcome {
  record r;
  loopback::log_check check;
};

// Hangs up the host's callers and stops it; then looks for every line the
// run sent in its QD_VN.LOG.
void close_host(side& s, const std::string& dir, host_outcome* out) {
  hang_up(s.clients);
  hang_up(s.storm);
  // A second for the host to see them go before it is stopped.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  loopback::stop_host(s.server.pid);
  out->check = loopback::check_logged_once({dir + "/QD_VN.LOG"}, out->r.sent_lines);
}

void print_log_check(const char* name, const host_outcome& h) {
  std::printf("%s: QD_VN.LOG: %zu lines missing, %zu logged more than once, %zu never echoed\n",
              name, h.check.missing, h.check.doubled, h.r.unanswered);
}

bool complete(const options& o, const host_outcome& h) {
  return h.check.missing == 0 && h.check.doubled == 0 && h.r.unanswered == 0 &&
         h.r.storm_on_line == o.storm;
}

// CPU per line of the floor and the host in one round.
struct round_cost {
  double floor_us, host_us;
};

void print_ratios(const std::vector<round_cost>& rounds, const record& host, const record& floor) {
  std::vector<double> ratios;
  for (size_t i = 0; i < rounds.size(); ++i) {
    const double ratio = rounds[i].floor_us > 0 ? rounds[i].host_us / rounds[i].floor_us : 0.0;
    ratios.push_back(ratio);
    std::printf("round %zu: floor %.1f us per line, host %.1f us per line: %.2fx\n", i + 1,
                rounds[i].floor_us, rounds[i].host_us, ratio);
  }
  const double floor_us = cpu_us_per_line(floor);
  const double floor_p99 = percentile(echo_ms(floor, false), 0.99);
  std::printf(
      "host against the floor: CPU per line %.2fx (the median of %zu rounds; %.2fx to %.2fx; "
      "%.2fx over all), echo 99th percentile %.2fx\n",
      percentile(ratios, 0.5), ratios.size(), percentile(ratios, 0.0), percentile(ratios, 1.0),
      floor_us > 0 ? cpu_us_per_line(host) / floor_us : 0.0,
      floor_p99 > 0 ? percentile(echo_ms(host, false), 0.99) / floor_p99 : 0.0);
}

// The web console's sessions on the host; false after a message.
bool open_web(const side& host, const std::string& dir, int count, load::web_watchers* w) {
  std::string error;
  if (host.server.web_port == 0) error = "the host has no web console";
  if (error.empty() && w->open(host.server.web_port, dir + "/WEBHOST.KEY", count, &error))
    return true;
  std::fprintf(stderr, "vantor-load: %s\n", error.c_str());
  return false;
}

// The monitor window up on the console, by ALT-V from a web session, which
// then goes: the rounds without web sessions have no front end watching.
bool show_monitor(const side& host, const std::string& dir) {
  load::web_watchers one;
  if (!open_web(host, dir, 1, &one)) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  one.press(key_alt_v);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return true;
}

// What the web sessions add: CPU per line with them against without, by
// round; from each line sent to the next frame at a web session; and the
// host's CPU while nothing is sent.
struct web_figures {
  std::vector<round_cost> rounds;  // floor_us: the host without web sessions
  std::vector<double> line_to_frame_ms;
  double idle_without_ms = 0, idle_with_ms = 0, idle_seconds = 0;
};

record run_watched_phase(side& s, const options& o, const std::string& dir, double seconds,
                         web_figures* web) {
  load::web_watchers watchers;
  if (!open_web(s, dir, o.web_sessions, &watchers)) return {};
  const record r = run_phase(s, o, seconds, false);
  const std::vector<clock_type::time_point> frames = watchers.frame_arrivals();
  for (const record::echo& e : r.echoes) {
    const auto next = std::upper_bound(frames.begin(), frames.end(), e.sent);
    if (next != frames.end()) web->line_to_frame_ms.push_back(ms_between(e.sent, *next));
  }
  return r;
}

// The host's CPU over `seconds` of no load, in milliseconds.
double idle_cpu_ms(const side& s, double seconds) {
  const int64_t before = loopback::cpu_ns(s.server.pid);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  return static_cast<double>(loopback::cpu_ns(s.server.pid) - before) / 1e6;
}

void measure_idle(side& s, const options& o, const std::string& dir, web_figures* web) {
  web->idle_seconds = 5;
  web->idle_without_ms = idle_cpu_ms(s, web->idle_seconds);
  load::web_watchers watchers;
  if (!open_web(s, dir, o.web_sessions, &watchers)) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // their first frames
  web->idle_with_ms = idle_cpu_ms(s, web->idle_seconds);
}

void print_web(const options& o, const web_figures& web) {
  std::vector<double> ratios;
  for (size_t i = 0; i < web.rounds.size(); ++i) {
    const round_cost& c = web.rounds[i];
    ratios.push_back(c.floor_us > 0 ? c.host_us / c.floor_us : 0.0);
    std::printf("round %zu: host %.1f us per line, with %d web sessions %.1f us: %.2fx\n", i + 1,
                c.floor_us, o.web_sessions, c.host_us, ratios.back());
  }
  std::printf(
      "%d web sessions watching: host CPU per line %.2fx that without (the median of %zu rounds; "
      "%.2fx to %.2fx)\n",
      o.web_sessions, percentile(ratios, 0.5), ratios.size(), percentile(ratios, 0.0),
      percentile(ratios, 1.0));
  const std::vector<double>& ms = web.line_to_frame_ms;
  std::printf(
      "a line to the next frame at a web session (%zu lines): median %.1f ms, 99th percentile "
      "%.1f ms, max %.1f ms (the frame interval is 33 ms)\n",
      ms.size(), percentile(ms, 0.5), percentile(ms, 0.99), percentile(ms, 1.0));
  std::printf(
      "host at rest for %.0f s: %.1f ms CPU without web sessions, %.1f ms with %d watching\n",
      web.idle_seconds, web.idle_without_ms, web.idle_with_ms, o.web_sessions);
}

// The run's broker and the viewer that counts what reaches it.
// The events the publishing host keeps while the broker is away.
constexpr long long publisher_queue = 10000;

struct publishing {
  std::string dir;
  loopback::host_process broker;
  pid_t viewer = -1;
  side host;
  host_outcome outcome;
  std::vector<round_cost> costs;  // the host that does not publish against this one
  record away;                    // the load while the broker was stopped
  record back;  // as long again, once it was back: the backlog goes out under load
  time_t broker_back_at = 0;
  double line_rate = 0;  // lines a second from all the clients
  std::string address() const { return "127.0.0.1:" + std::to_string(broker.port); }
  std::string viewed() const { return loopback::read_file(dir + "/view.out"); }
};

bool wait_for_text(const std::string& file, const std::string& text, int seconds) {
  for (int i = 0; i < seconds * 100; ++i) {
    if (loopback::read_file(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The broker (its sessions kept across a restart), the viewer subscribed, and
// the publishing host with every chatter on line.
bool open_publishing(const options& o, publishing* p) {
  p->dir = loopback::make_working_dir("/tmp/vantor-load-mqtt-XXXXXX");
  if (p->dir.empty()) return false;
  p->broker = loopback::start_broker("vantor-load", p->dir, 0, true);
  if (p->broker.pid < 0) return false;
  p->viewer =
      loopback::start_sibling("vantor-load", "vantor-log",
                              {"--mqtt", p->address(), "--follow", "--mqtt-session", "vantor-load"},
                              p->dir + "/view.out", p->dir + "/view.err");
  if (!o.broker_cpus.empty()) {
    loopback::pin_to_cpus(p->broker.pid, o.broker_cpus);
    loopback::pin_to_cpus(p->viewer, o.broker_cpus);
  }
  if (p->viewer < 0 || !wait_for_text(p->dir + "/view.err", "following", 10)) {
    std::fprintf(stderr, "vantor-load: vantor-log --mqtt did not subscribe (see %s/view.err)\n",
                 p->dir.c_str());
    return false;
  }
  return open_host(o, p->dir, false, &p->host,
                   {"--mqtt", p->address(), "--mqtt-name", "load", "--mqtt-queue",
                    std::to_string(publisher_queue)});
}

// The broker stopped under `seconds` of load and started again on its port.
void run_broker_away(const options& o, publishing* p) {
  loopback::stop_host(p->broker.pid);
  p->away = run_phase(p->host, o, o.broker_away, false);
  p->broker = loopback::start_broker("vantor-load", p->dir, p->broker.port, true);
  p->broker_back_at = std::time(nullptr);
  p->line_rate = o.clients * o.rate;
  if (!o.broker_cpus.empty() && p->broker.pid > 0)
    loopback::pin_to_cpus(p->broker.pid, o.broker_cpus);
  p->back = run_phase(p->host, o, o.broker_away, false);
}

// The events the host said it dropped, from the viewer's lines.
long long dropped_told(const std::string& viewed) {
  const std::string told = " events dropped while the broker was away";
  long long dropped = 0;
  for (size_t at = viewed.find(told); at != std::string::npos; at = viewed.find(told, at + 1)) {
    const size_t start = viewed.rfind("| ", at);
    if (start != std::string::npos) dropped += std::atoll(viewed.c_str() + start + 2);
  }
  return dropped;
}

// Waits for the viewer to have the last line sent (the host may be waiting
// out its longest delay, half a minute, before it tries the broker again),
// a minute and a half at most; then stops the publishing host.
void close_publishing(publishing* p) {
  add_phase(p->outcome.r, p->away);
  add_phase(p->outcome.r, p->back);
  const std::vector<std::string>& sent = p->outcome.r.sent_lines;
  if (!sent.empty()) wait_for_text(p->dir + "/view.out", "| " + sent.back() + "\n", 90);
  close_host(p->host, p->dir, &p->outcome);
}

// Seconds from the broker's start again to the host's connection to it, by
// the broker's log (whole seconds).
long long reconnected_after(const publishing& p) {
  const std::string log = loopback::read_file(p.dir + "/mosquitto.log");
  const size_t at = log.rfind(" as vantor-load ");
  if (at == std::string::npos) return 0;
  const size_t line = log.rfind('\n', at);
  const long long connected = std::atoll(log.c_str() + (line == std::string::npos ? 0 : line + 1));
  return std::max(0LL, connected - static_cast<long long>(p.broker_back_at));
}

void print_publishing(const publishing& p, const record& plain) {
  std::vector<double> ratios;
  for (const round_cost& c : p.costs)
    ratios.push_back(c.floor_us > 0 ? c.host_us / c.floor_us : 0.0);
  const double plain_p99 = percentile(echo_ms(plain, false), 0.99);
  std::printf(
      "mqtt: host CPU per line publishing against not: %.2fx (the median of %zu rounds; %.2fx "
      "to %.2fx), echo 99th percentile %.2f ms against %.2f ms\n",
      percentile(ratios, 0.5), ratios.size(), percentile(ratios, 0.0), percentile(ratios, 1.0),
      percentile(echo_ms(p.outcome.r, false), 0.99), plain_p99);
  const loopback::log_check viewed =
      loopback::check_logged_once({p.dir + "/view.out"}, p.outcome.r.sent_lines);
  const long long dropped = dropped_told(p.viewed());
  std::printf(
      "mqtt: %zu lines sent to the publishing host: %zu not seen by the viewer, %lld of them "
      "dropped past the bound and told, %lld lost beyond those; %zu seen more than once\n",
      p.outcome.r.sent_lines.size(), viewed.missing, dropped,
      static_cast<long long>(viewed.missing) - dropped, viewed.doubled);
  if (p.away.sent_lines.empty()) return;
  const std::vector<double> ms = echo_ms(p.away, false);
  std::printf(
      "mqtt: broker away %.0f s: %zu lines, echo median %.2f ms, 99th percentile %.2f ms, max "
      "%.2f ms\n",
      p.away.seconds, p.away.sent_lines.size(), percentile(ms, 0.5), percentile(ms, 0.99),
      percentile(ms, 1.0));
  // Past the bound only what came from the broker's stop until the host was
  // on it again may go (its attempts back off, so that is after the broker
  // came back).
  const long long later = reconnected_after(p);
  const long long past_bound = static_cast<long long>(p.away.sent_lines.size()) +
                               static_cast<long long>(later * p.line_rate) - publisher_queue;
  std::printf(
      "mqtt: broker back, %.0f s more load: %zu lines; the host on it again after %lld s; "
      "dropped told %lld, at most %lld could be (lines until then past the bound of %lld)\n",
      p.back.seconds, p.back.sent_lines.size(), later, dropped, std::max(0LL, past_bound),
      publisher_queue);
}

void stop_publishing(publishing* p) {
  if (p->viewer > 0) loopback::stop_host(p->viewer);
  if (p->broker.pid > 0) loopback::stop_host(p->broker.pid);
  std::error_code ec;
  std::filesystem::remove_all(p->dir, ec);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "vantor-load: telnet clients on loopback against bbs-host, measured against a "
      "one-thread epoll echo server in the same run"};
  options o;
  app.add_option("--clients", o.clients, "Clients chatting")
      ->check(CLI::Range(1, 256))
      ->capture_default_str();
  app.add_option("--rate", o.rate, "Lines a second from each client")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  app.add_option("--seconds", o.seconds, "Seconds of load, for the floor and for the host")
      ->check(CLI::Range(1, 3600))
      ->capture_default_str();
  app.add_option("--logon-storm", o.storm,
                 "Callers who log on at once during the load, at the host's interactive hash cost")
      ->check(CLI::Range(0, 255));
  app.add_option("--fanout", o.fanout, "Others each line is copied to by the floor")
      ->check(CLI::Range(0, 64))
      ->capture_default_str();
  app.add_option("--rounds", o.rounds,
                 "Rounds of a floor phase then a host phase, which share --seconds; the ratio "
                 "is the median of the rounds' (one round with --logon-storm or --no-floor)")
      ->check(CLI::Range(1, 100))
      ->capture_default_str();
  app.add_flag("!--no-floor", o.floor, "Measure the host alone");
  app.add_option("--drain-seconds", o.drain_seconds,
                 "Seconds to wait after the load for the last echoes")
      ->check(CLI::Range(1, 3600))
      ->capture_default_str();
  app.add_option("--web-sessions", o.web_sessions,
                 "Each round also runs the host with this many web sessions watching, and "
                 "compares")
      ->check(CLI::Range(0, 16));
  app.add_flag("--ssh", o.ssh, "Run the host's load again over SSH and compare it with telnet's");
  app.add_flag("--mqtt", o.mqtt,
               "Run a second host that publishes to a broker of the run's own in every round, "
               "and compare it with the first");
  app.add_option("--broker-away", o.broker_away,
                 "With --mqtt: then stop the broker for this many seconds of load")
      ->check(CLI::Range(0, 3600));
  app.add_option("--host-cpus", o.host_cpus, "CPUs for the host and the floor, e.g. 2 or 2-3");
  app.add_option("--client-cpus", o.client_cpus, "CPUs for this program, e.g. 4");
  app.add_option("--broker-cpus", o.broker_cpus,
                 "With --mqtt: CPUs for the broker and the viewer, e.g. 5");
  CLI11_PARSE(app, argc, argv);
  if (o.clients + o.storm > 256) {
    std::fprintf(stderr,
                 "vantor-load: --clients and --logon-storm together take at most the "
                 "host's 256 channels\n");
    return 2;
  }
  if (!o.client_cpus.empty() && !loopback::pin_to_cpus(0, o.client_cpus)) {
    std::fprintf(stderr, "vantor-load: cannot run on CPUs \"%s\"\n", o.client_cpus.c_str());
    return 2;
  }
  if (sodium_init() < 0) return 1;
  const std::string dir = loopback::make_working_dir("/tmp/vantor-load-XXXXXX");
  if (dir.empty()) return 1;

  side floor, host;
  if (o.floor && !open_floor(o, dir, &floor)) return 1;
  if (!open_host(o, dir, false, &host)) {
    if (o.floor) close_floor(floor);
    return 1;
  }
  publishing published;
  if (o.mqtt && !open_publishing(o, &published)) {
    stop_publishing(&published);
    return 1;
  }
  // Floor and host take turns, so that what the machine does meanwhile
  // weighs on both alike; a storm needs the whole load of one turn.
  if (o.web_sessions > 0 && !show_monitor(host, dir)) return 1;
  web_figures web;
  const int rounds = (o.floor || o.mqtt || o.web_sessions > 0) && o.storm == 0 ? o.rounds : 1;
  const double phase_seconds = static_cast<double>(o.seconds) / rounds;
  record floor_run;
  host_outcome telnet;
  std::vector<round_cost> costs;
  for (int i = 0; i < rounds; ++i) {
    record f;
    if (o.floor) f = run_phase(floor, o, phase_seconds, false);
    // Watched first in every other round, so that neither turn always
    // follows the other.
    double watched = 0;
    const bool watched_first = o.web_sessions > 0 && i % 2 == 1;
    if (watched_first)
      watched = cpu_us_per_line(run_watched_phase(host, o, dir, phase_seconds, &web));
    const record h = run_phase(host, o, phase_seconds, i == 0);
    if (o.web_sessions > 0 && !watched_first)
      watched = cpu_us_per_line(run_watched_phase(host, o, dir, phase_seconds, &web));
    costs.push_back({cpu_us_per_line(f), cpu_us_per_line(h)});
    add_phase(floor_run, f);
    add_phase(telnet.r, h);
    if (o.web_sessions > 0) web.rounds.push_back({cpu_us_per_line(h), watched});
    if (!o.mqtt) continue;
    const record m = run_phase(published.host, o, phase_seconds, false);
    published.costs.push_back({cpu_us_per_line(h), cpu_us_per_line(m)});
    add_phase(published.outcome.r, m);
  }
  if (o.web_sessions > 0) measure_idle(host, o, dir, &web);
  if (o.floor) close_floor(floor);
  close_host(host, dir, &telnet);
  if (o.mqtt) {
    if (o.broker_away > 0) run_broker_away(o, &published);
    close_publishing(&published);
    print_publishing(published, telnet.r);
    print_log_check("mqtt host", published.outcome);
    stop_publishing(&published);
  }
  if (o.floor) {
    std::printf(
        "floor: vantor-echo-floor, one thread, epoll: each line echoed and copied to %d "
        "others\n",
        o.fanout);
    print_phase("floor", o, floor_run);
  }
  print_phase("host", o, telnet.r);
  if (o.storm > 0) print_storm(o, telnet.r);
  if (o.floor) print_ratios(costs, telnet.r, floor_run);
  if (o.web_sessions > 0) print_web(o, web);
  print_log_check("telnet", telnet);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  bool whole = complete(o, telnet);
  if (!o.ssh) return whole ? 0 : 1;

  const std::string ssh_dir = loopback::make_working_dir("/tmp/vantor-load-XXXXXX");
  side over_ssh;
  if (ssh_dir.empty() || !open_host(o, ssh_dir, true, &over_ssh)) return 1;
  host_outcome ssh;
  add_phase(ssh.r, run_phase(over_ssh, o, o.seconds, true));
  close_host(over_ssh, ssh_dir, &ssh);
  print_phase("ssh", o, ssh.r);
  if (o.storm > 0) print_storm(o, ssh.r);
  print_log_check("ssh", ssh);
  const double telnet_us = cpu_us_per_line(telnet.r), ssh_us = cpu_us_per_line(ssh.r);
  std::printf("ssh against telnet: host CPU per line %.2fx (%.0f us against %.0f us)\n",
              telnet_us > 0 ? ssh_us / telnet_us : 0.0, ssh_us, telnet_us);
  if (o.storm > 0) print_log_on_ratio(telnet.r, ssh.r);
  std::filesystem::remove_all(ssh_dir, ec);
  whole = whole && complete(o, ssh);
  return whole ? 0 : 1;
}
