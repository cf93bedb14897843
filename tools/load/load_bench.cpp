// vantor-load: up to 256 telnet clients on loopback log on to bbs-host
// through its real prompts, go to the teleconference in groups of four and
// each send lines at a steady rate. It reports the time from a line to its
// echo (median, 99th percentile), the host's CPU per input line from
// /proc/PID/stat, and checks that every line reached QD_VN.LOG exactly once.
//
//   vantor-load [--clients N] [--rate LINES_PER_SECOND] [--seconds S]
//
// Everything is bounded: at most 256 clients, at most 300 seconds of load,
// and the host is told to exit on its own shortly after.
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
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/common/loopback_host.h"

namespace {

using loopback::percentile;
using loopback::read_file;
using loopback::send_all;
using clock_type = std::chrono::steady_clock;
double ms_since(clock_type::time_point t) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - t).count();
}

struct client {
  int fd = -1;
  std::string id, password;
  loopback::telnet_text in;  // received, telnet commands taken out
  size_t matched = 0;        // text before this is accounted for
  int stage = 0;             // 0..4 logging on, 5 in the load
  struct pending {
    std::string line;
    clock_type::time_point sent;
  };
  std::deque<pending> waiting;
  int sequence = 0;
  clock_type::time_point next_send;
};

long cpu_ticks(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) stime = std::atol(field.c_str());
  }
  return utime + stime;
}

}  // namespace

int main(int argc, char** argv) {
  int clients = 256, seconds = 20;
  double rate = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--clients")
      clients = std::atoi(argv[i + 1]);
    else if (a == "--rate")
      rate = std::atof(argv[i + 1]);
    else if (a == "--seconds")
      seconds = std::atoi(argv[i + 1]);
  }
  clients = std::clamp(clients, 1, 256);
  seconds = std::clamp(seconds, 1, 300);
  rate = std::clamp(rate, 0.1, 50.0);
  if (sodium_init() < 0) return 1;

  const auto exe = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  char pattern[] = "/tmp/vantor-load-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  // Logging to disk on; a 5-row data pane.
  {
    std::ofstream cfg(dir + "/QD_VN.CFG", std::ios::binary);
    cfg << ":\n:\n:\n:\n:\n:\n:\n" << std::string("\1\0\0\0\0\0\0\0\0\0\5\0", 12);
  }
  // The clients' accounts. Their hashes use libsodium's lowest costs so that
  // 256 log-ons do not take half a minute: the benchmark measures the lines.
  std::vector<client> all(static_cast<size_t>(clients));
  {
    const int fd = ::open((dir + "/ACCOUNTS.DAT").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    for (int i = 0; i < clients; ++i) {
      client& c = all[static_cast<size_t>(i)];
      c.id = "Load " + std::to_string(i);
      char pw[17];
      for (int k = 0; k < 16; ++k)
        pw[k] = "abcdefghjkmnpqrstuvwxyz23456789"[randombytes_uniform(31)];
      pw[16] = '\0';
      c.password = pw;
      char hash[crypto_pwhash_STRBYTES];
      if (crypto_pwhash_str(hash, pw, 16, crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN) !=
          0)
        return 1;
      const std::string line = c.id + ":" + hash + "\n";
      if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
    }
    ::close(fd);
  }

  // The host.
  const std::string host = (exe / "bbs-host").string();
  const std::string exit_after = std::to_string(seconds + 150);
  const std::string err = dir + "/host.err";
  pid_t pid = -1;
  const int port = loopback::start_host(
      host, {"--dir", dir, "--module", "full", "--channels", "256", "--exit-after", exit_after},
      err, &pid);
  if (port == 0) {
    std::fprintf(stderr, "vantor-load: %s did not start listening\n", host.c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the module's delayed start

  for (client& c : all) {
    c.fd = loopback::connect_to(port);
    if (c.fd < 0) return 1;
  }

  std::vector<pollfd> fds(all.size());
  auto read_all = [&](int timeout) {
    for (size_t i = 0; i < all.size(); ++i) fds[i] = {all[i].fd, POLLIN, 0};
    ::poll(fds.data(), fds.size(), timeout);
    for (size_t i = 0; i < all.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      char buffer[65536];
      ssize_t n;
      while ((n = ::recv(all[i].fd, buffer, sizeof buffer, 0)) > 0)
        all[i].in.take(buffer, static_cast<size_t>(n));
    }
  };

  // Log on through the prompts, then the teleconference, four to a channel.
  const char* const prompts[] = {"User-ID (or NEW): ", "Password: ", "Your choice: ", "You are in ",
                                 "You are in channel load"};
  const auto logon_start = clock_type::now();
  int on_line = 0;
  while (on_line < clients && ms_since(logon_start) < 120000) {
    read_all(5);
    for (size_t i = 0; i < all.size(); ++i) {
      client& c = all[i];
      if (c.stage >= 5) continue;
      const size_t at = c.in.text.find(prompts[c.stage], c.matched);
      if (at == std::string::npos) continue;
      c.matched = at + std::strlen(prompts[c.stage]);
      const std::string answers[] = {c.id, c.password, "T", "/join load" + std::to_string(i / 4),
                                     ""};
      if (c.stage < 4) send_all(c.fd, answers[c.stage] + "\r\n");
      if (++c.stage == 5) ++on_line;
    }
  }
  if (on_line < clients) {
    std::fprintf(stderr, "vantor-load: only %d of %d clients got on line\n", on_line, clients);
    kill(pid, SIGTERM);
    return 1;
  }

  // The steady load.
  const auto interval =
      std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(1.0 / rate));
  const auto start = clock_type::now();
  for (size_t i = 0; i < all.size(); ++i) {
    all[i].next_send = start + interval * static_cast<long>(i) / static_cast<long>(all.size());
    all[i].matched = all[i].in.text.size();
  }
  const long ticks_before = cpu_ticks(pid);
  std::vector<double> echo_ms;
  std::vector<std::string> sent_lines;
  const auto end = start + std::chrono::seconds(seconds);
  auto check_echoes = [&] {
    for (client& c : all) {
      while (!c.waiting.empty()) {
        const std::string want = c.waiting.front().line + "\r\n";
        const size_t at = c.in.text.find(want, c.matched);
        if (at == std::string::npos) break;
        echo_ms.push_back(
            std::chrono::duration<double, std::milli>(clock_type::now() - c.waiting.front().sent)
                .count());
        c.matched = at + want.size();
        c.waiting.pop_front();
      }
    }
  };
  while (clock_type::now() < end) {
    const auto now = clock_type::now();
    for (size_t i = 0; i < all.size(); ++i) {
      client& c = all[i];
      if (now < c.next_send) continue;
      char line[64];
      std::snprintf(line, sizeof line, "L%zu-%d the quick brown fox jumps", i, c.sequence++);
      c.waiting.push_back({line, clock_type::now()});
      sent_lines.push_back(line);
      send_all(c.fd, std::string(line) + "\r\n");
      c.next_send += interval;
    }
    read_all(1);
    check_echoes();
  }
  const long ticks_after = cpu_ticks(pid);
  const auto drain = clock_type::now();
  size_t unanswered = 0;
  while (ms_since(drain) < 3000) {
    read_all(5);
    check_echoes();
    unanswered = 0;
    for (const client& c : all) unanswered += c.waiting.size();
    if (unanswered == 0) break;
  }
  for (client& c : all) ::close(c.fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);

  // Every line in the activity log exactly once.
  std::map<std::string, int> seen;
  std::istringstream log(read_file(dir + "/QD_VN.LOG"));
  for (std::string l; std::getline(log, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    const size_t bar = l.rfind(" | ");
    if (bar != std::string::npos && l.compare(bar + 3, 1, "L") == 0) ++seen[l.substr(bar + 3)];
  }
  size_t lost = 0, doubled = 0;
  for (const std::string& l : sent_lines) {
    const int n = seen.count(l) ? seen[l] : 0;
    if (n == 0) ++lost;
    if (n > 1) ++doubled;
  }
  const double tick_us = 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
  const double cpu_us = static_cast<double>(ticks_after - ticks_before) * tick_us;
  std::printf("clients %d, %.1f lines/s each, %d s: %zu lines sent, %zu echoed\n", clients, rate,
              seconds, sent_lines.size(), echo_ms.size());
  std::printf("echo: median %.2f ms, 99th percentile %.2f ms, max %.2f ms\n",
              percentile(echo_ms, 0.5), percentile(echo_ms, 0.99), percentile(echo_ms, 1.0));
  std::printf("host CPU: %.0f us per input line (%.0f%% of one core)\n",
              cpu_us / static_cast<double>(std::max<size_t>(1, sent_lines.size())),
              100.0 * cpu_us / (seconds * 1e6));
  std::printf("QD_VN.LOG: %zu lines missing, %zu logged more than once, %zu never echoed\n", lost,
              doubled, unanswered);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return lost == 0 && doubled == 0 && unanswered == 0 ? 0 : 1;
}
