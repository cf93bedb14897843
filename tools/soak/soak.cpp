// vantor-soak: bbs-host for a long run with 64 simulated callers and 64
// telnet callers on loopback, the module logging to disk and the nightly
// clean-up forced every minute. The telnet callers log on through the real
// prompts (their accounts hashed at the host's own, interactive cost), chat
// in the teleconference in fours, say goodbye or drop carrier now and then,
// and call again. Meanwhile a probe caller connects every ten seconds and
// times connect-to-first-prompt.
//
// Afterwards it checks that every line a telnet caller sent (and saw echoed)
// is in exactly one of the activity-log generations collected during the run
// (QD_VN.OLD is copied away after each rotation, before the next one deletes
// it), that QD_LOG.LOG holds no error line, and it reports the host's
// resident memory (start, peak, end), the time a new caller waits for the
// first prompt (at the end, and the worst during the run), the echo times
// and the log-on times.
//
//   vantor-soak [--minutes N] [--callers N] [--telnet N] [--keep]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/common/loopback_host.h"

namespace {

using loopback::connect_to;
using loopback::percentile;
using loopback::read_file;
using loopback::send_all;
using clock_type = std::chrono::steady_clock;
double ms_between(clock_type::time_point a, clock_type::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Reads what has arrived; false once the host closed the connection.
bool read_some(int fd, loopback::telnet_text& into) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      into.take(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return false;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  }
}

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
  int fd = -1;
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

void hang_up(caller& c) {
  if (c.fd >= 0) close(c.fd);
  c.fd = -1;
  c.at = stage::offline;
  c.in = loopback::telnet_text{};
  c.matched = 0;
  c.waiting.clear();
}

void step(caller& c, int port, std::mt19937& random, tallies& t, clock_type::time_point now) {
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  if (c.at == stage::offline) {
    if (now < c.next) return;
    c.fd = connect_to(port);
    if (c.fd < 0) {
      c.next = now + std::chrono::seconds(1);
      return;
    }
    ++t.calls;
    c.at = stage::user_id;
    return;
  }
  if (!read_some(c.fd, c.in)) {
    if (c.at != stage::closing) ++t.lost_calls;
    hang_up(c);
    c.next = now + std::chrono::milliseconds(pick(1000, 5000));
    return;
  }
  switch (c.at) {
    case stage::user_id:
      if (seen(c, "User-ID (or NEW): ")) {
        send_all(c.fd, c.id + "\r\n");
        c.at = stage::password;
      }
      break;
    case stage::password:
      if (seen(c, "Password: ")) {
        send_all(c.fd, c.password + "\r\n");
        c.password_sent = now;
        c.at = stage::menu;
      }
      break;
    case stage::menu:
      if (seen(c, "Your choice: ")) {
        t.log_on_ms.push_back(ms_between(c.password_sent, now));
        send_all(c.fd, "T\r\n");
        c.at = stage::tele;
      }
      break;
    case stage::tele:
      if (seen(c, "You are in ")) {
        send_all(c.fd, "/join soak" + std::to_string(c.index / 4) + "\r\n");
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
          send_all(c.fd, "/x\r\nG\r\n");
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
      send_all(c.fd, c.waiting + "\r\n");
      break;
    default:  // closing: the host hangs up after its goodbye
      break;
  }
}

// Times connect-to-first-prompt of a new caller, who then leaves.
double probe(int port) {
  const auto start = clock_type::now();
  const int fd = connect_to(port);
  if (fd < 0) return -1;
  loopback::telnet_text in;
  double answered = -1;
  while (ms_between(start, clock_type::now()) < 10000) {
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 5);
    if (!read_some(fd, in)) break;
    if (in.text.find("User-ID (or NEW): ") != std::string::npos) {
      answered = ms_between(start, clock_type::now());
      break;
    }
  }
  close(fd);
  return answered;
}

}  // namespace

int main(int argc, char** argv) {
  double minutes = 10;
  int simulated = 64, telnet_callers = 64;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--minutes") {
      minutes = std::atof(value);
      ++i;
    } else if (a == "--callers") {
      simulated = std::atoi(value);
      ++i;
    } else if (a == "--telnet") {
      telnet_callers = std::atoi(value);
      ++i;
    } else if (a == "--keep") {
      keep = true;
    } else {
      std::fprintf(stderr,
                   "usage: vantor-soak [--minutes N] [--callers N] [--telnet N] [--keep]\n");
      return 2;
    }
  }
  minutes = std::clamp(minutes, 0.5, 24 * 60.0);
  simulated = std::clamp(simulated, 0, 128);
  telnet_callers = std::clamp(telnet_callers, 1, 120);
  if (sodium_init() < 0) return 1;

  const auto exe = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  char pattern[] = "/tmp/vantor-soak-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  const std::string generations = dir + "/generations";
  std::filesystem::create_directory(generations);
  {
    std::ofstream cfg(dir + "/QD_VN.CFG", std::ios::binary);
    cfg << ":\n:\n:\n:\n:\n:\n:\n" << std::string("\1\0\0\0\0\0\0\0\0\0\5\0", 12);
  }
  // The telnet callers' accounts, hashed as the host hashes a sign-up.
  std::vector<caller> callers(static_cast<size_t>(telnet_callers));
  {
    const int fd = ::open((dir + "/ACCOUNTS.DAT").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    for (int i = 0; i < telnet_callers; ++i) {
      caller& c = callers[static_cast<size_t>(i)];
      c.index = i;
      c.id = "Soak " + std::to_string(i);
      char pw[17];
      for (int k = 0; k < 16; ++k)
        pw[k] = "abcdefghjkmnpqrstuvwxyz23456789"[randombytes_uniform(31)];
      pw[16] = '\0';
      c.password = pw;
      char hash[crypto_pwhash_STRBYTES];
      if (crypto_pwhash_str(hash, pw, 16, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return 1;
      const std::string line = c.id + ":" + hash + "\n";
      if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
    }
    ::close(fd);
  }

  const std::string host = (exe / "bbs-host").string();
  const std::string exit_after = std::to_string(static_cast<int>(minutes * 60) + 120);
  const std::string channels = std::to_string(simulated + telnet_callers + 16);
  const std::string callers_arg = std::to_string(simulated);
  const std::string err = dir + "/host.err";
  pid_t pid = -1;
  const int port =
      loopback::start_host(host,
                           {"--dir", dir, "--module", "full", "--channels", channels, "--callers",
                            callers_arg, "--cleanup-every", "60", "--exit-after", exit_after},
                           err, &pid);
  if (port == 0) {
    std::fprintf(stderr, "vantor-soak: %s did not start listening\n", host.c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the delayed start

  std::mt19937 random(20261222);
  tallies t;
  const auto start = clock_type::now();
  const auto end = start + std::chrono::milliseconds(static_cast<long>(minutes * 60000));
  for (caller& c : callers)
    c.next = start + std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 5000)(random));
  const long rss_start = rss_kb(pid);
  long rss_peak = rss_start, rss_after_warm_up = -1;
  std::vector<double> rss_warm;  // samples after the warm-up
  std::vector<double> probes;
  auto next_probe = start + std::chrono::seconds(10);
  auto next_sample = start;
  // Rotations: QD_VN.OLD is copied once it has stood a second, before the
  // next rotation a minute later deletes it.
  ino_t copied_inode = 0, seen_inode = 0;
  clock_type::time_point seen_at{};
  int generation = 0;
  std::vector<pollfd> fds;
  while (clock_type::now() < end) {
    fds.clear();
    for (const caller& c : callers)
      if (c.fd >= 0) fds.push_back({c.fd, POLLIN, 0});
    ::poll(fds.data(), fds.size(), 5);
    const auto now = clock_type::now();
    for (caller& c : callers) step(c, port, random, t, now);
    if (now >= next_sample) {
      next_sample = now + std::chrono::seconds(5);
      const long rss = rss_kb(pid);
      rss_peak = std::max(rss_peak, rss);
      if (now - start >= std::chrono::minutes(2)) {
        if (rss_after_warm_up < 0) rss_after_warm_up = rss;
        rss_warm.push_back(static_cast<double>(rss));
      }
    }
    if (now >= next_probe) {
      next_probe = now + std::chrono::seconds(10);
      probes.push_back(probe(port));
    }
    struct stat old {};
    if (stat((dir + "/QD_VN.OLD").c_str(), &old) == 0 && old.st_ino != copied_inode) {
      if (old.st_ino != seen_inode) {
        seen_inode = old.st_ino;
        seen_at = now;
      } else if (now - seen_at >= std::chrono::seconds(1)) {
        std::filesystem::copy_file(dir + "/QD_VN.OLD",
                                   generations + "/QD_VN.OLD." + std::to_string(++generation),
                                   std::filesystem::copy_options::overwrite_existing);
        copied_inode = old.st_ino;
      }
    }
  }

  // Quiet down: every caller waits for its last echo, then leaves.
  const auto drain = clock_type::now();
  while (ms_between(drain, clock_type::now()) < 10000) {
    bool waiting = false;
    for (caller& c : callers) {
      if (c.fd < 0 || c.waiting.empty()) continue;
      waiting = true;
      read_some(c.fd, c.in);
      if (seen(c, c.waiting + "\r\n")) {
        t.echoed_lines.push_back(c.waiting);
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
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double answer_at_end = probe(port);
  const long rss_end = rss_kb(pid);
  rss_peak = std::max(rss_peak, rss_end);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);

  // Every echoed line in exactly one generation of the activity log.
  std::map<std::string, int> logged;
  std::vector<std::string> logs = {dir + "/QD_VN.LOG"};
  struct stat old {};
  if (stat((dir + "/QD_VN.OLD").c_str(), &old) == 0 && old.st_ino != copied_inode)
    logs.push_back(dir + "/QD_VN.OLD");
  for (int g = 1; g <= generation; ++g)
    logs.push_back(generations + "/QD_VN.OLD." + std::to_string(g));
  for (const std::string& name : logs) {
    std::istringstream log(read_file(name));
    for (std::string l; std::getline(log, l);) {
      const size_t bar = l.rfind(" | ");
      if (bar == std::string::npos || l.compare(bar + 3, 1, "S") != 0) continue;
      const std::string data = l.substr(bar + 3);
      if (data.size() > 10 && data.compare(data.size() - 10, 10, " soak line") == 0) ++logged[data];
    }
  }
  size_t missing = 0, doubled = 0;
  for (const std::string& l : t.echoed_lines) {
    const auto found = logged.find(l);
    if (found == logged.end())
      ++missing;
    else if (found->second > 1)
      ++doubled;
  }
  size_t error_lines = 0;
  {
    std::istringstream in(read_file(dir + "/QD_LOG.LOG"));
    for (std::string l; std::getline(in, l);)
      if (!l.empty() && l[0] != ':') {
        ++error_lines;
        std::printf("QD_LOG.LOG: %s\n", l.c_str());
      }
  }
  size_t probes_unanswered = 0;
  double worst_probe = 0;
  for (double p : probes) {
    if (p < 0) ++probes_unanswered;
    worst_probe = std::max(worst_probe, p);
  }

  std::printf("soak: %.1f minutes, %d simulated and %d telnet callers, exit status %d\n", minutes,
              simulated, telnet_callers, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  std::printf("telnet calls %d (%d goodbyes, %d carrier drops, %d ended by the host)\n", t.calls,
              t.goodbyes, t.drops, t.lost_calls);
  std::printf("log generations collected: %d rotated + current\n", generation);
  std::printf(
      "lines: %zu echoed and checked, %zu missing from the logs, %zu logged twice, %zu "
      "never echoed\n",
      t.echoed_lines.size(), missing, doubled, never_echoed);
  std::printf("RSS: start %ld kB, after 2 minutes %ld kB, peak %ld kB, end %ld kB\n", rss_start,
              rss_after_warm_up, rss_peak, rss_end);
  // A log-on's Argon2id check takes 64 MiB for its moment: the peak.
  std::printf("RSS after the warm-up, every 5 s: min %.0f kB, median %.0f kB, max %.0f kB\n",
              percentile(rss_warm, 0), percentile(rss_warm, 0.5), percentile(rss_warm, 1));
  std::printf("echo: median %.2f ms, 99th percentile %.2f ms, max %.2f ms\n",
              percentile(t.echo_ms, 0.5), percentile(t.echo_ms, 0.99), percentile(t.echo_ms, 1.0));
  std::printf("log-on (password to menu): median %.1f ms, 99th percentile %.1f ms, max %.1f ms\n",
              percentile(t.log_on_ms, 0.5), percentile(t.log_on_ms, 0.99),
              percentile(t.log_on_ms, 1.0));
  std::printf(
      "new caller, connect to first prompt: %.2f ms at the end; during the run %zu "
      "probes, median %.2f ms, worst %.2f ms, %zu unanswered\n",
      answer_at_end, probes.size(), percentile(probes, 0.5), worst_probe, probes_unanswered);
  std::printf("QD_LOG.LOG: %zu error lines\n", error_lines);
  std::printf("working directory: %s%s\n", dir.c_str(), keep ? " (kept)" : " (removed)");
  const bool ok = missing == 0 && doubled == 0 && error_lines == 0 && answer_at_end >= 0 &&
                  answer_at_end <= 100 && !t.echoed_lines.empty();
  if (!keep) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::printf("soak: %s\n", ok ? "passed" : "FAILED");
  return ok ? 0 : 1;
}
