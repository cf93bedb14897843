// vantor-soak: bbs-host for a long run with 64 simulated callers, 64 telnet
// callers and 16 SSH callers on loopback, the module logging to disk and the
// nightly clean-up forced every minute. The network callers log on through the real
// prompts (their accounts hashed at the host's own, interactive cost), chat
// in the teleconference in fours, say goodbye or drop carrier now and then,
// and call again. Meanwhile a probe caller connects every ten seconds and
// times connect-to-first-prompt.
//
// Afterwards it checks that every line a network caller sent (and saw echoed)
// is in exactly one of the activity-log generations collected during the run
// (QD_VN.OLD is copied away after each rotation, before the next one deletes
// it), that QD_LOG.LOG holds no error line, and it reports the host's
// resident memory (start, peak, end), the time a new caller waits for the
// first prompt (at the end, and the worst during the run), the echo times
// and the log-on times.
//
//   vantor-soak [--minutes N] [--callers N] [--telnet N] [--ssh N] [--keep]
#include <poll.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/common/loopback_host.h"
#include "tools/common/loopback_line.h"

namespace {

using loopback::clock_type;
using loopback::ms_between;
using loopback::ms_since;
using loopback::percentile;
using loopback::read_file;

// What the command line asks for, held to what one run can bear.
struct options {
  double minutes = 10;
  int simulated = 64, telnet_callers = 64, ssh_callers = 16;
  bool keep = false;
};

// The options, or nothing (after the usage line) when a word is not one of them.
std::optional<options> parse_options(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--minutes") {
      o.minutes = std::atof(value);
      ++i;
    } else if (a == "--callers") {
      o.simulated = std::atoi(value);
      ++i;
    } else if (a == "--telnet") {
      o.telnet_callers = std::atoi(value);
      ++i;
    } else if (a == "--ssh") {
      o.ssh_callers = std::atoi(value);
      ++i;
    } else if (a == "--keep") {
      o.keep = true;
    } else {
      std::fprintf(
          stderr,
          "usage: vantor-soak [--minutes N] [--callers N] [--telnet N] [--ssh N] [--keep]\n");
      return std::nullopt;
    }
  }
  o.minutes = std::clamp(o.minutes, 0.5, 24 * 60.0);
  o.simulated = std::clamp(o.simulated, 0, 128);
  o.telnet_callers = std::clamp(o.telnet_callers, 1, 120);
  o.ssh_callers = std::clamp(o.ssh_callers, 0, 120);
  return o;
}

// The host's resident memory in kB; -1 once it is gone.
long rss_kb(pid_t pid) {
  std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

enum class stage { offline, user_id, password, menu, tele, channel, chatting, leaving, closing };

struct caller {
  int index = 0;
  std::string id, password;
  bool over_ssh = false;
  loopback::caller_line line;
  loopback::telnet_text in;
  size_t matched = 0;
  stage at = stage::offline;
  clock_type::time_point next, password_sent, line_sent;
  int lines_left = 0, sequence = 0;
  std::string waiting;  // the line whose echo is awaited
  bool say_goodbye = false;
};

// Waits for `what` after what was matched so far; moves past it.
bool seen(caller& c, const std::string& what) {
  const size_t at = c.in.text.find(what, c.matched);
  if (at == std::string::npos) return false;
  c.matched = at + what.size();
  return true;
}

struct tallies {
  std::vector<std::string> echoed_lines;
  std::vector<double> echo_ms, log_on_ms;
  int calls = 0, goodbyes = 0, drops = 0, lost_calls = 0;
};

// Ends the call from the caller's side, ready to call again.
void hang_up(caller& c) {
  c.line.close();
  c.at = stage::offline;
  c.in = loopback::telnet_text{};
  c.matched = 0;
  c.waiting.clear();
}

// Moves the caller on by what has arrived and the time: call, log on, chat,
// leave; counts what happened in `t`.
void step(caller& c, const loopback::host_process& host, const std::string& pinned_key,
          std::mt19937& random, tallies& t, clock_type::time_point now) {
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  if (c.at == stage::offline) {
    if (now < c.next) return;
    std::string error;
    const bool connected = c.over_ssh ? c.line.open_ssh(host.ssh_port, pinned_key, &error)
                                      : c.line.open_telnet(host.port);
    if (!connected) {
      c.next = now + std::chrono::seconds(1);
      return;
    }
    ++t.calls;
    c.at = stage::user_id;
    return;
  }
  if (!c.line.receive(c.in)) {
    if (c.at != stage::closing) ++t.lost_calls;
    hang_up(c);
    c.next = now + std::chrono::milliseconds(pick(1000, 5000));
    return;
  }
  switch (c.at) {
    case stage::user_id:
      if (seen(c, "User-ID (or NEW): ")) {
        c.line.send(c.id + "\r\n");
        c.at = stage::password;
      }
      break;
    case stage::password:
      if (seen(c, "Password: ")) {
        c.line.send(c.password + "\r\n");
        c.password_sent = now;
        c.at = stage::menu;
      }
      break;
    case stage::menu:
      if (seen(c, "Your choice: ")) {
        t.log_on_ms.push_back(ms_between(c.password_sent, now));
        c.line.send("T\r\n");
        c.at = stage::tele;
      }
      break;
    case stage::tele:
      if (seen(c, "You are in ")) {
        c.line.send("/join soak" + std::to_string(c.index / 4) + "\r\n");
        c.at = stage::channel;
      }
      break;
    case stage::channel:
      if (seen(c, "You are in channel soak")) {
        c.at = stage::chatting;
        c.lines_left = pick(10, 40);
        c.next = now + std::chrono::milliseconds(pick(500, 3000));
      }
      break;
    case stage::chatting:
      if (!c.waiting.empty()) {
        if (!seen(c, c.waiting + "\r\n")) break;
        t.echo_ms.push_back(ms_between(c.line_sent, now));
        t.echoed_lines.push_back(c.waiting);
        c.waiting.clear();
        c.next = now + std::chrono::milliseconds(pick(500, 3000));
      }
      if (c.lines_left == 0) {
        if (pick(1, 100) <= 70) {
          c.line.send("/x\r\nG\r\n");
          ++t.goodbyes;
          c.at = stage::closing;
        } else {
          ++t.drops;  // carrier drop right after the last echo
          hang_up(c);
          c.next = now + std::chrono::milliseconds(pick(1000, 5000));
        }
        break;
      }
      if (now < c.next) break;
      c.waiting = "S" + std::to_string(c.index) + "-" + std::to_string(c.sequence++) + " soak line";
      c.line_sent = now;
      --c.lines_left;
      c.line.send(c.waiting + "\r\n");
      break;
    default:  // closing: the host hangs up after its goodbye
      break;
  }
}

// Times connect-to-first-prompt of a new caller, who then leaves.
double probe(int port) {
  const auto start = clock_type::now();
  loopback::caller_line line;
  if (!line.open_telnet(port)) return -1;
  loopback::telnet_text in;
  double answered = -1;
  while (ms_since(start) < 10000) {
    pollfd p{line.fd(), POLLIN, 0};
    ::poll(&p, 1, 5);
    if (!line.receive(in)) break;
    if (in.text.find("User-ID (or NEW): ") != std::string::npos) {
      answered = ms_since(start);
      break;
    }
  }
  return answered;
}

// The network callers, their accounts hashed at the host's own interactive cost
// so that their log-ons weigh what a real caller's does; empty when the
// accounts cannot be written. The last `over_ssh` of them call over SSH.
std::vector<caller> make_callers(const std::string& dir, int count, int over_ssh) {
  const std::vector<loopback::account> accounts = loopback::write_accounts(
      dir, "Soak ", count, crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE);
  std::vector<caller> callers(accounts.size());
  for (size_t i = 0; i < accounts.size(); ++i) {
    callers[i].index = static_cast<int>(i);
    callers[i].over_ssh = static_cast<int>(i) >= count - over_ssh;
    callers[i].id = accounts[i].id;
    callers[i].password = accounts[i].password;
  }
  return callers;
}

// The host with room for every caller, the simulated ones its own, and the
// nightly clean-up forced every minute so that a short run rotates the logs.
loopback::host_process start_host(const options& o, const std::string& dir) {
  const std::string exit_after = std::to_string(static_cast<int>(o.minutes * 60) + 120);
  const std::string channels = std::to_string(o.simulated + o.telnet_callers + o.ssh_callers + 16);
  return loopback::start_host(
      "vantor-soak", dir,
      {"--module", "full", "--channels", channels, "--callers", std::to_string(o.simulated),
       "--cleanup-every", "60", "--exit-after", exit_after});
}

// The host's resident memory over the run, to show it does not grow.
struct memory_watch {
  long start = -1, peak = -1, after_warm_up = -1, end = -1;
  std::vector<double> warm;  // every 5 s after the warm-up
  clock_type::duration warm_up{};
  clock_type::time_point next_sample;

  // The baseline, before any caller has called. The warm-up is two minutes,
  // or the first half of a shorter run, so that every run has a steady state.
  void begin(pid_t host, clock_type::time_point run_start, clock_type::duration run) {
    start = peak = rss_kb(host);
    warm_up = std::min<clock_type::duration>(std::chrono::minutes(2), run / 2);
    next_sample = run_start;
  }
  // Takes a sample every 5 s; those after the warm-up show the steady state.
  void sample(pid_t host, clock_type::time_point now, clock_type::time_point run_start) {
    if (now < next_sample) return;
    next_sample = now + std::chrono::seconds(5);
    const long rss = rss_kb(host);
    peak = std::max(peak, rss);
    if (now - run_start >= warm_up) {
      if (after_warm_up < 0) after_warm_up = rss;
      warm.push_back(static_cast<double>(rss));
    }
  }
  // What is left once every caller has gone.
  void finish(pid_t host) {
    end = rss_kb(host);
    peak = std::max(peak, end);
  }
};

// Keeps every generation of the activity log for the check: QD_VN.OLD is
// copied aside once it has stood a second, before the next rotation a minute
// later deletes it.
struct rotation_keeper {
  std::string dir;
  ino_t copied_inode = 0, seen_inode = 0;
  clock_type::time_point seen_at{};
  int generations = 0;

  // Where the copies go, out of the host's way.
  std::string generations_dir() const { return dir + "/generations"; }
  // The copy of the `generation`th rotation, counted from 1.
  std::string copy(int generation) const {
    return generations_dir() + "/QD_VN.OLD." + std::to_string(generation);
  }
  // Copies a rotation the host has finished writing, once.
  void look(clock_type::time_point now) {
    struct stat old {};
    if (stat((dir + "/QD_VN.OLD").c_str(), &old) != 0 || old.st_ino == copied_inode) return;
    if (old.st_ino != seen_inode) {
      seen_inode = old.st_ino;
      seen_at = now;
    } else if (now - seen_at >= std::chrono::seconds(1)) {
      std::filesystem::copy_file(dir + "/QD_VN.OLD", copy(++generations),
                                 std::filesystem::copy_options::overwrite_existing);
      copied_inode = old.st_ino;
    }
  }
  // The current log, a last rotation not copied yet, and the copies.
  std::vector<std::string> logs() const {
    std::vector<std::string> all = {dir + "/QD_VN.LOG"};
    struct stat old {};
    if (stat((dir + "/QD_VN.OLD").c_str(), &old) == 0 && old.st_ino != copied_inode)
      all.push_back(dir + "/QD_VN.OLD");
    for (int g = 1; g <= generations; ++g) all.push_back(copy(g));
    return all;
  }
};

// What the run saw besides the log generations.
struct run_record {
  tallies tally;
  memory_watch memory;
  std::vector<double> probes;  // connect-to-first-prompt every ten seconds; -1 unanswered
};

// The callers call, chat and hang up for the run's minutes while the host's
// memory, a new caller's wait and the log rotations are watched.
run_record run_callers(const options& o, const loopback::host_process& host,
                       std::vector<caller>& callers, rotation_keeper& rotations) {
  std::mt19937 random(20261222);
  run_record record;
  const auto start = clock_type::now();
  const auto end = start + std::chrono::milliseconds(static_cast<long>(o.minutes * 60000));
  for (caller& c : callers)
    c.next = start + std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 5000)(random));
  record.memory.begin(host.pid, start, end - start);
  auto next_probe = start + std::chrono::seconds(10);
  const std::string pinned_key = read_file(rotations.dir + "/SSHHOST.PUB");
  std::vector<pollfd> fds;
  while (clock_type::now() < end) {
    fds.clear();
    for (const caller& c : callers)
      if (c.line.is_open()) fds.push_back({c.line.fd(), POLLIN, 0});
    ::poll(fds.data(), fds.size(), 5);
    const auto now = clock_type::now();
    for (caller& c : callers) step(c, host, pinned_key, random, record.tally, now);
    record.memory.sample(host.pid, now, start);
    if (now >= next_probe) {
      next_probe = now + std::chrono::seconds(10);
      record.probes.push_back(probe(host.port));
    }
    rotations.look(now);
  }
  return record;
}

// Quiets down: every caller waits (ten seconds at most) for its last echo,
// then all hang up. How many lines were never echoed.
size_t drain_callers(std::vector<caller>& callers, tallies& tally) {
  const auto drain = clock_type::now();
  while (ms_since(drain) < 10000) {
    bool waiting = false;
    for (caller& c : callers) {
      if (!c.line.is_open() || c.waiting.empty()) continue;
      waiting = true;
      c.line.receive(c.in);
      if (seen(c, c.waiting + "\r\n")) {
        tally.echoed_lines.push_back(c.waiting);
        c.waiting.clear();
      }
    }
    if (!waiting) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  size_t never_echoed = 0;
  for (caller& c : callers) {
    if (!c.waiting.empty()) ++never_echoed;
    hang_up(c);
  }
  return never_echoed;
}

// Shows every error the module logged during the run; how many there were.
size_t print_error_lines(const std::string& dir) {
  size_t error_lines = 0;
  std::istringstream in(read_file(dir + "/QD_LOG.LOG"));
  for (std::string l; std::getline(in, l);)
    if (!l.empty() && l[0] != ':') {
      ++error_lines;
      std::printf("QD_LOG.LOG: %s\n", l.c_str());
    }
  return error_lines;
}

// How the run ended: the host's exit, a new caller's wait and the log checks.
struct outcome {
  int exit_status = 0;
  double answer_at_end = -1;
  size_t never_echoed = 0, error_lines = 0;
  loopback::log_check lines;
};

// Once the callers are gone: how long a new caller waits, then the host stops
// and its logs are checked.
outcome finish_run(const loopback::host_process& host, const std::string& dir, run_record& record,
                   const rotation_keeper& rotations, size_t never_echoed) {
  outcome o;
  o.never_echoed = never_echoed;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  o.answer_at_end = probe(host.port);
  record.memory.finish(host.pid);
  o.exit_status = loopback::stop_host(host.pid);
  // Every echoed line in exactly one generation of the activity log.
  o.lines = loopback::check_logged_once(rotations.logs(), record.tally.echoed_lines);
  o.error_lines = print_error_lines(dir);
  return o;
}

// The run passes when no line went astray, nothing was logged as an error and
// a new caller was answered within 100 ms at the end.
bool passed(const outcome& o, const tallies& tally) {
  return o.lines.missing == 0 && o.lines.doubled == 0 && o.error_lines == 0 &&
         o.answer_at_end >= 0 && o.answer_at_end <= 100 && !tally.echoed_lines.empty();
}

// The figures of the run, one line a subject, ahead of the verdict.
void print_report(const options& o, const std::string& dir, const run_record& record,
                  int generations, const outcome& result) {
  const tallies& t = record.tally;
  const memory_watch& m = record.memory;
  size_t probes_unanswered = 0;
  double worst_probe = 0;
  for (double p : record.probes) {
    if (p < 0) ++probes_unanswered;
    worst_probe = std::max(worst_probe, p);
  }
  std::printf("soak: %.1f minutes, %d simulated, %d telnet and %d SSH callers, exit status %d\n",
              o.minutes, o.simulated, o.telnet_callers, o.ssh_callers,
              WIFEXITED(result.exit_status) ? WEXITSTATUS(result.exit_status) : -1);
  std::printf("network calls %d (%d goodbyes, %d carrier drops, %d ended by the host)\n", t.calls,
              t.goodbyes, t.drops, t.lost_calls);
  std::printf("log generations collected: %d rotated + current\n", generations);
  std::printf(
      "lines: %zu echoed and checked, %zu missing from the logs, %zu logged twice, %zu "
      "never echoed\n",
      t.echoed_lines.size(), result.lines.missing, result.lines.doubled, result.never_echoed);
  const long warm_up_s = std::chrono::duration_cast<std::chrono::seconds>(m.warm_up).count();
  std::printf("RSS: start %ld kB, after the %ld s warm-up %ld kB, peak %ld kB, end %ld kB\n",
              m.start, warm_up_s, m.after_warm_up, m.peak, m.end);
  // A log-on's Argon2id check takes 64 MiB for its moment: the peak.
  std::printf("RSS after the warm-up, every 5 s: min %.0f kB, median %.0f kB, max %.0f kB\n",
              percentile(m.warm, 0), percentile(m.warm, 0.5), percentile(m.warm, 1));
  std::printf("echo: median %.2f ms, 99th percentile %.2f ms, max %.2f ms\n",
              percentile(t.echo_ms, 0.5), percentile(t.echo_ms, 0.99), percentile(t.echo_ms, 1.0));
  std::printf("log-on (password to menu): median %.1f ms, 99th percentile %.1f ms, max %.1f ms\n",
              percentile(t.log_on_ms, 0.5), percentile(t.log_on_ms, 0.99),
              percentile(t.log_on_ms, 1.0));
  std::printf(
      "new caller, connect to first prompt: %.2f ms at the end; during the run %zu "
      "probes, median %.2f ms, worst %.2f ms, %zu unanswered\n",
      result.answer_at_end, record.probes.size(), percentile(record.probes, 0.5), worst_probe,
      probes_unanswered);
  std::printf("QD_LOG.LOG: %zu error lines\n", result.error_lines);
  std::printf("working directory: %s%s\n", dir.c_str(), o.keep ? " (kept)" : " (removed)");
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<options> chosen = parse_options(argc, argv);
  if (!chosen) return 2;
  const options& o = *chosen;
  if (sodium_init() < 0) return 1;
  const std::string dir = loopback::make_working_dir("/tmp/vantor-soak-XXXXXX");
  if (dir.empty()) return 1;
  rotation_keeper rotations{dir};
  std::filesystem::create_directory(rotations.generations_dir());
  std::vector<caller> callers = make_callers(dir, o.telnet_callers + o.ssh_callers, o.ssh_callers);
  if (callers.empty()) return 1;
  const loopback::host_process host = start_host(o, dir);
  if (host.port == 0) return 1;

  run_record record = run_callers(o, host, callers, rotations);
  const size_t never_echoed = drain_callers(callers, record.tally);
  const outcome result = finish_run(host, dir, record, rotations, never_echoed);
  print_report(o, dir, record, rotations.generations, result);
  if (!o.keep) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  const bool ok = passed(result, record.tally);
  std::printf("soak: %s\n", ok ? "passed" : "FAILED");
  return ok ? 0 : 1;
}
