// vantor-load: up to 256 telnet (or SSH) clients on loopback log on to bbs-host
// through its real prompts, go to the teleconference in groups of four and
// each send lines at a steady rate. It reports the time from a line to its
// echo (median, 99th percentile), the host's CPU per input line from
// /proc/PID/stat, and checks that every line reached QD_VN.LOG exactly once.
//
//   vantor-load [--clients N] [--rate LINES_PER_SECOND] [--seconds S] [--ssh]
//
// With --ssh the same load runs twice, over telnet and then over SSH, each
// on a fresh host, and the SSH figures are reported against telnet's.
//
// Everything is bounded: at most 256 clients, at most 300 seconds of load,
// and the host is told to exit on its own shortly after.
#include <poll.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/common/loopback_host.h"
#include "tools/common/loopback_line.h"

namespace {

using loopback::clock_type;
using loopback::ms_since;
using loopback::percentile;
using loopback::read_file;

// What the command line asks for, held to the benchmark's bounds.
struct options {
  int clients = 256, seconds = 20;
  double rate = 5;  // lines a second from each client
  bool ssh = false;
};

// The options; words that are not one of them are passed over.
options parse_options(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--ssh") o.ssh = true;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--clients")
      o.clients = std::atoi(argv[i + 1]);
    else if (a == "--rate")
      o.rate = std::atof(argv[i + 1]);
    else if (a == "--seconds")
      o.seconds = std::atoi(argv[i + 1]);
  }
  o.clients = std::clamp(o.clients, 1, 256);
  o.seconds = std::clamp(o.seconds, 1, 300);
  o.rate = std::clamp(o.rate, 0.1, 50.0);
  return o;
}

struct client {
  loopback::caller_line line;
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

// The CPU time the host has used so far, user and system, in clock ticks.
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

// The clients and their accounts. The hashes use libsodium's lowest costs so
// that 256 log-ons do not take half a minute: the benchmark measures the
// lines. Empty when the accounts cannot be written.
std::vector<client> make_clients(const std::string& dir, int count) {
  const std::vector<loopback::account> accounts = loopback::write_accounts(
      dir, "Load ", count, crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN);
  std::vector<client> all(accounts.size());
  for (size_t i = 0; i < accounts.size(); ++i) {
    all[i].id = accounts[i].id;
    all[i].password = accounts[i].password;
  }
  return all;
}

// The host with a channel for every client, told to exit on its own shortly
// after the load should have ended.
loopback::host_process start_host(const options& o, const std::string& dir) {
  return loopback::start_host(
      "vantor-load", dir,
      {"--module", "full", "--channels", "256", "--exit-after", std::to_string(o.seconds + 150)});
}

// Connects every client, over SSH (pinning the key the host wrote in `dir`)
// or telnet; false when one cannot.
bool connect_all(std::vector<client>& all, const loopback::host_process& host, bool ssh,
                 const std::string& dir) {
  const std::string pinned = read_file(dir + "/SSHHOST.PUB");
  std::string error;
  for (client& c : all) {
    if (!ssh && !c.line.open_telnet(host.port)) return false;
    if (ssh && !c.line.open_ssh(host.ssh_port, pinned, &error)) {
      std::fprintf(stderr, "vantor-load: SSH: %s\n", error.c_str());
      return false;
    }
  }
  return true;
}

// Takes in what has arrived for every client, waiting up to `timeout_ms` for
// the first of it.
void read_arrivals(std::vector<client>& all, int timeout_ms) {
  std::vector<pollfd> fds(all.size());
  for (size_t i = 0; i < all.size(); ++i) fds[i] = {all[i].line.fd(), POLLIN, 0};
  ::poll(fds.data(), fds.size(), timeout_ms);
  for (size_t i = 0; i < all.size(); ++i)
    all[i].line.receive(all[i].in, (fds[i].revents & POLLIN) != 0);
}

// Logs every client on through the prompts, then into the teleconference,
// four to a channel; how many got there within two minutes.
int log_on_all(std::vector<client>& all) {
  const char* const prompts[] = {"User-ID (or NEW): ", "Password: ", "Your choice: ", "You are in ",
                                 "You are in channel load"};
  const auto logon_start = clock_type::now();
  int on_line = 0;
  while (on_line < static_cast<int>(all.size()) && ms_since(logon_start) < 120000) {
    read_arrivals(all, 5);
    for (size_t i = 0; i < all.size(); ++i) {
      client& c = all[i];
      if (c.stage >= 5) continue;
      const size_t at = c.in.text.find(prompts[c.stage], c.matched);
      if (at == std::string::npos) continue;
      c.matched = at + std::strlen(prompts[c.stage]);
      const std::string answers[] = {c.id, c.password, "T", "/join load" + std::to_string(i / 4),
                                     ""};
      if (c.stage < 4) c.line.send(answers[c.stage] + "\r\n");
      if (++c.stage == 5) ++on_line;
    }
  }
  return on_line;
}

// Moves each client past the lines of its own that have come back, timing
// each echo.
void take_echoes(std::vector<client>& all, std::vector<double>& echo_ms) {
  for (client& c : all) {
    while (!c.waiting.empty()) {
      const std::string want = c.waiting.front().line + "\r\n";
      const size_t at = c.in.text.find(want, c.matched);
      if (at == std::string::npos) break;
      echo_ms.push_back(ms_since(c.waiting.front().sent));
      c.matched = at + want.size();
      c.waiting.pop_front();
    }
  }
}

// What the load sent, what came back, and what it cost the host.
struct load_record {
  std::vector<std::string> sent_lines;
  std::vector<double> echo_ms;
  long host_cpu_ticks = 0;
};

// The steady load: every client sends a line each 1/rate seconds, the clients
// spread evenly over that interval, for the given seconds.
load_record run_load(std::vector<client>& all, const options& o, pid_t host) {
  const auto interval =
      std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(1.0 / o.rate));
  const auto start = clock_type::now();
  for (size_t i = 0; i < all.size(); ++i) {
    all[i].next_send = start + interval * static_cast<long>(i) / static_cast<long>(all.size());
    all[i].matched = all[i].in.text.size();
  }
  load_record record;
  const long ticks_before = cpu_ticks(host);
  const auto end = start + std::chrono::seconds(o.seconds);
  while (clock_type::now() < end) {
    const auto now = clock_type::now();
    for (size_t i = 0; i < all.size(); ++i) {
      client& c = all[i];
      if (now < c.next_send) continue;
      char line[64];
      std::snprintf(line, sizeof line, "L%zu-%d the quick brown fox jumps", i, c.sequence++);
      c.waiting.push_back({line, clock_type::now()});
      record.sent_lines.push_back(line);
      c.line.send(std::string(line) + "\r\n");
      c.next_send += interval;
    }
    read_arrivals(all, 1);
    take_echoes(all, record.echo_ms);
  }
  record.host_cpu_ticks = cpu_ticks(host) - ticks_before;
  return record;
}

// Waits up to three seconds for the last echoes; how many never came.
size_t drain(std::vector<client>& all, std::vector<double>& echo_ms) {
  const auto drain = clock_type::now();
  size_t unanswered = 0;
  while (ms_since(drain) < 3000) {
    read_arrivals(all, 5);
    take_echoes(all, echo_ms);
    unanswered = 0;
    for (const client& c : all) unanswered += c.waiting.size();
    if (unanswered == 0) break;
  }
  return unanswered;
}

// Hangs every client up and gives the host a second to see them go before it
// is stopped.
void hang_up_and_stop(std::vector<client>& all, pid_t host) {
  for (client& c : all) c.line.close();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  loopback::stop_host(host);
}

// The figures of the benchmark: volume, echo times, the host's CPU per line
// and the log check.
// The host's CPU per input line of a run, in microseconds.
double cpu_us_per_line(const load_record& record) {
  const double tick_us = 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
  return static_cast<double>(record.host_cpu_ticks) * tick_us /
         static_cast<double>(std::max<size_t>(1, record.sent_lines.size()));
}

void print_report(const char* transport, const options& o, const load_record& record,
                  const loopback::log_check& check, size_t unanswered) {
  const double tick_us = 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
  const double cpu_us = static_cast<double>(record.host_cpu_ticks) * tick_us;
  std::printf("%s: clients %d, %.1f lines/s each, %d s: %zu lines sent, %zu echoed\n", transport,
              o.clients, o.rate, o.seconds, record.sent_lines.size(), record.echo_ms.size());
  std::printf("echo: median %.2f ms, 99th percentile %.2f ms, max %.2f ms\n",
              percentile(record.echo_ms, 0.5), percentile(record.echo_ms, 0.99),
              percentile(record.echo_ms, 1.0));
  std::printf("host CPU: %.0f us per input line (%.0f%% of one core)\n", cpu_us_per_line(record),
              100.0 * cpu_us / (o.seconds * 1e6));
  std::printf("QD_VN.LOG: %zu lines missing, %zu logged more than once, %zu never echoed\n",
              check.missing, check.doubled, unanswered);
}

// One run of the load over one transport on a fresh host: the clients log
// on, chat, hang up, and the activity log is checked. False when the run
// could not be made or lost a line; the CPU per line in `cpu_us`.
bool run_transport(const options& o, bool ssh, double* cpu_us) {
  const char* transport = ssh ? "ssh" : "telnet";
  const std::string dir = loopback::make_working_dir("/tmp/vantor-load-XXXXXX");
  if (dir.empty()) return false;
  std::vector<client> all = make_clients(dir, o.clients);
  if (all.empty()) return false;
  const loopback::host_process host = start_host(o, dir);
  if (host.port == 0 || !connect_all(all, host, ssh, dir)) {
    if (host.pid > 0) loopback::stop_host(host.pid);
    return false;
  }
  const int on_line = log_on_all(all);
  if (on_line < o.clients) {
    std::fprintf(stderr, "vantor-load: %s: only %d of %d clients got on line\n", transport, on_line,
                 o.clients);
    loopback::stop_host(host.pid);
    return false;
  }

  load_record record = run_load(all, o, host.pid);
  const size_t unanswered = drain(all, record.echo_ms);
  hang_up_and_stop(all, host.pid);
  // Holds every line sent to being in the activity log exactly once.
  const loopback::log_check check =
      loopback::check_logged_once({dir + "/QD_VN.LOG"}, record.sent_lines);
  print_report(transport, o, record, check, unanswered);
  *cpu_us = cpu_us_per_line(record);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return check.missing == 0 && check.doubled == 0 && unanswered == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const options o = parse_options(argc, argv);
  if (sodium_init() < 0) return 1;
  double telnet_us = 0, ssh_us = 0;
  const bool telnet_ok = run_transport(o, false, &telnet_us);
  if (!o.ssh) return telnet_ok ? 0 : 1;
  const bool ssh_ok = run_transport(o, true, &ssh_us);
  std::printf("ssh against telnet: host CPU per line %.2fx (%.0f us against %.0f us)\n",
              telnet_us > 0 ? ssh_us / telnet_us : 0.0, ssh_us, telnet_us);
  return telnet_ok && ssh_ok ? 0 : 1;
}
