// What the load benchmark, the soak run and the caller tests share: a working
// directory with callers' accounts, a bbs-host started as a child with its
// telnet listener on a free loopback port, telnet clients of it, and small
// figures.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace loopback {

// The whole file; "" when it is missing or cannot be read.
std::string read_file(const std::string& name);
// The value at fraction p (0 to 1) of the sorted values; 0 when empty.
double percentile(std::vector<double> values, double p);

using clock_type = std::chrono::steady_clock;
double ms_between(clock_type::time_point from, clock_type::time_point to);
double ms_since(clock_type::time_point from);  // until now

// What a client receives with the telnet commands taken out; IAC IAC is 0xFF.
struct telnet_text {
  // A negotiation received: command (WILL 251 .. DONT 254) and option.
  struct negotiation {
    uint8_t command, option;
  };
  std::string text;
  // Each negotiation received, kept only when `keep_negotiations` is set.
  bool keep_negotiations = false;
  std::vector<negotiation> negotiations;
  int state = 0;
  uint8_t command = 0;  // of the negotiation whose option comes next
  void take(const char* bytes, size_t n);
};
// Takes in everything that has arrived on the non-blocking socket `fd`,
// without waiting; false once the host closed the connection or it failed.
bool receive(int fd, telnet_text& into);

// How lines the clients sent stand in the activity log's generations.
struct log_check {
  size_t missing = 0;  // in none
  size_t doubled = 0;  // more than once
};
// Looks for each of `lines` (all different) as the data field, the last one,
// of the lines of every file in `logs`.
log_check check_logged_once(const std::vector<std::string>& logs,
                            const std::vector<std::string>& lines);

// A new directory made from `pattern` (ending in XXXXXX) whose QD_VN.CFG has
// the module log to disk with a 5-row data pane; "" when it cannot be made.
std::string make_working_dir(std::string pattern);

struct account {
  std::string id, password;
};
// `count` accounts named `prefix` and their number, with random passwords,
// written to ACCOUNTS.DAT in `dir` (or added to it, with `append`) as
// libsodium hashes them at the given costs (the tool has initialised
// libsodium). Empty when hashing or writing fails.
std::vector<account> write_accounts(const std::string& dir, const std::string& prefix, int count,
                                    unsigned long long opslimit, size_t memlimit,
                                    bool append = false);

// Standard input for a child that reads none.
inline constexpr const char* no_input = "/dev/null";

struct host_process {
  pid_t pid = -1;    // -1: not running
  int port = 0;      // 0: it never listened
  int ssh_port = 0;  // 0: no SSH line
  int web_port = 0;  // 0: no web console
};
// Starts the bbs-host built beside this program on `dir` with `arguments`
// (after --listen 127.0.0.1:0 --ssh 127.0.0.1:0 --web 127.0.0.1:0 --dir DIR,
// which must exist), standard input from `input_file` (a FIFO the caller
// holds open, for --headless), standard output
// to DIR/host.out and standard error to DIR/host.err, and waits until it has
// announced the whole "listening on" line and the module's delayed start has
// put "Installed!" in the audit trail. Port 0, pid -1 (the child stopped) and
// a line from `tool` on standard error, when either does not come in ten
// seconds.
host_process start_host(const char* tool, const std::string& dir,
                        const std::vector<std::string>& arguments,
                        const std::string& input_file = no_input);
// Starts the echo floor (vantor-echo-floor) built beside this program,
// copying each line to `fanout` others, standard error to DIR/floor.err, and
// waits for it to listen; as start_host.
host_process start_floor(const char* tool, const std::string& dir, int fanout);
// Starts `program` built beside this one with `arguments`, standard input
// from `input_file` and standard output and error to the files named; -1
// and a line from `tool` on failure.
pid_t start_sibling(const char* tool, const char* program,
                    const std::vector<std::string>& arguments, const std::string& output_file,
                    const std::string& error_file, const std::string& input_file = no_input);
// Starts Debian's mosquitto on 127.0.0.1:port (0: a free port) with a
// config file of its own, DIR/mosquitto.conf (its messages to
// DIR/mosquitto.log; with `persistent` its sessions and retained messages
// kept in DIR across a restart; `access` the config's lines on who may
// connect and do what), and waits until it takes connections. pid -1 and a
// line from `tool` when it does not in ten seconds.
host_process start_broker(const char* tool, const std::string& dir, int port = 0,
                          bool persistent = false,
                          const std::string& access = "allow_anonymous true\n");
// Stops the host (or the floor) and waits for it to end; its wait status.
int stop_host(pid_t pid);
// The CPU time the process and its children (all their threads, user and
// system: the host with its password worker) have used so far, in
// nanoseconds; -1 when it cannot be read.
int64_t cpu_ns(pid_t pid);
// The CPU time of the process's main thread alone (the host's loop), in
// nanoseconds, from /proc/PID/task/PID/schedstat; -1 when it cannot be read.
int64_t main_thread_cpu_ns(pid_t pid);
// Restricts the process (0: this thread) to the CPUs of `list` ("2", "2-5",
// "1,3"), every thread of it and of its children (threads they start later
// inherit it); false when the list cannot be read or the system refuses.
bool pin_to_cpus(pid_t pid, const std::string& list);
// A TCP connection to 127.0.0.1:port without Nagle's delay, non-blocking
// unless asked otherwise; -1 on failure.
int connect_to(int port, bool blocking = false);
// Sends all of `s`, waiting while the socket is full; false once it fails.
bool send_all(int fd, const std::string& s);

}  // namespace loopback
