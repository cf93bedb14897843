#include "tools/common/loopback_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <utility>

extern char** environ;

namespace loopback {

// A file that cannot be opened reads as empty, so the polling in wait_for_line treats a file not
// yet created like one not yet written.
std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Takes its values by copy, so sorting leaves the caller's order alone. With four values and p =
// 0.5 the index is 2, the third smallest; p = 1 gives 4, which is clamped to 3, the largest.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t i =
      std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
  return values[i];
}

double ms_between(clock_type::time_point from, clock_type::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double ms_since(clock_type::time_point from) { return ms_between(from, clock_type::now()); }

// The state outlives the call, so a telnet sequence split between two reads is still recognised.
// For example, 255 at the end of one buffer and 251 at the start of the next make one command.
void telnet_text::take(const char* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = static_cast<uint8_t>(bytes[i]);
    switch (state) {
      case 0:  // text
        if (b == 255)
          state = 1;
        else
          text += static_cast<char>(b);
        break;
      case 1:  // after IAC
        // A doubled 255 stands for one data byte of that value.
        if (b == 255) {
          text += '\xFF';
          state = 0;
        } else if (b >= 251) {
          command = b;
          state = 2;
        } else {
          // 250 opens a subnegotiation, which is skipped; other commands below 251 have no option
          // byte, so text resumes at once.
          state = b == 250 ? 3 : 0;
        }
        break;
      case 2:  // the option of a negotiation
        if (keep_negotiations) negotiations.push_back({command, b});
        state = 0;
        break;
      case 3:  // a subnegotiation, until IAC SE
        if (b == 255) state = 4;
        break;
      default:
        // Only 240 after 255 ends the subnegotiation. Anything else, a doubled 255 included, was
        // part of its contents.
        state = b == 240 ? 0 : 3;
        break;
    }
  }
}

// Reads until the socket has nothing more, so it needs a non-blocking socket such as connect_to
// returns; a blocking one would hold the caller here. True means the connection is still open,
// even if no bytes came; false means the peer closed it or an error occurred.
bool receive(int fd, telnet_text& into) {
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

// Compares only what follows the last " | " of a log line, so an expected line must not contain
// that separator itself. Repeated expected lines collapse into one entry. A line found three times
// adds one to doubled, not two.
log_check check_logged_once(const std::vector<std::string>& logs,
                            const std::vector<std::string>& lines) {
  std::unordered_map<std::string, int> times;
  for (const std::string& l : lines) times.emplace(l, 0);
  for (const std::string& name : logs) {
    std::istringstream log(read_file(name));
    for (std::string l; std::getline(log, l);) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      const size_t bar = l.rfind(" | ");
      if (bar == std::string::npos) continue;
      const auto found = times.find(l.substr(bar + 3));
      if (found != times.end()) ++found->second;
    }
  }
  log_check check;
  for (const auto& [line, n] : times) {
    if (n == 0) ++check.missing;
    if (n > 1) ++check.doubled;
  }
  return check;
}

std::string make_working_dir(std::string pattern) {
  // mkdtemp replaces the trailing XXXXXX in place, so pattern holds the real directory name
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) return "";
  std::ofstream cfg(pattern + "/QD_VN.CFG", std::ios::binary);
  // The explicit length is needed because the literal contains zero bytes, at the first of which
  // the string would otherwise end.
  cfg << ":\n:\n:\n:\n:\n:\n:\n" << std::string("\1\0\0\0\0\0\0\0\0\0\5\0", 12);
  return pattern;
}

// Returns the accounts with their plain passwords, while the file gets only the hashes. The result
// is all or nothing: a failed hash or short write gives an empty list, though lines already
// written stay in the file.
std::vector<account> write_accounts(const std::string& dir, const std::string& prefix, int count,
                                    unsigned long long opslimit, size_t memlimit, bool append) {
  const int fd = ::open((dir + "/ACCOUNTS.DAT").c_str(),
                        O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0600);
  if (fd < 0) return {};
  std::vector<account> accounts;
  for (int i = 0; i < count; ++i) {
    account a{prefix + std::to_string(i), std::string(16, ' ')};
    // The bound 31 is the length of the alphabet, which omits i, l, o, 0 and 1; change both
    // together.
    for (char& c : a.password) c = "abcdefghjkmnpqrstuvwxyz23456789"[randombytes_uniform(31)];
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, a.password.c_str(), a.password.size(), opslimit, memlimit) != 0)
      break;
    const std::string line = a.id + ":" + hash + "\n";
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
    accounts.push_back(std::move(a));
  }
  ::close(fd);
  if (accounts.size() != static_cast<size_t>(count)) return {};
  return accounts;
}

namespace {

// Waits up to ten seconds for a whole line holding `text` in the file; the
// rest of that line, or nullopt when it did not come.
std::optional<std::string> wait_for_line(const std::string& file, const std::string& text) {
  for (int i = 0; i < 1000; ++i) {
    const std::string written = read_file(file);
    const size_t at = written.find(text);
    // The whole line: a line read while it is being written could be cut short.
    const size_t end = at == std::string::npos ? at : written.find('\n', at);
    if (end != std::string::npos) {
      const size_t rest = at + text.size();
      return written.substr(rest, end - rest);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

}  // namespace

namespace {

// Starts the program at `path` with `arguments`, standard input, output and
// error from and to the files named; -1 and a line from `tool` on failure.
pid_t spawn_program(const char* tool, const std::string& path,
                    const std::vector<std::string>& arguments, const std::string& output_file,
                    const std::string& error_file, const std::string& input_file) {
  std::vector<std::string> all = {path};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, input_file.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&files, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, path.c_str(), &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (spawned == 0) return pid;
  std::fprintf(stderr, "%s: cannot start %s\n", tool, path.c_str());
  return -1;
}

// A port on 127.0.0.1 that nothing listens on now; 0 when none is found.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  const bool found = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  if (fd >= 0) ::close(fd);
  return found ? ntohs(address.sin_port) : 0;
}

// Whether something takes connections on 127.0.0.1:port now.
bool takes_connections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool taken =
      fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return taken;
}

}  // namespace

pid_t start_sibling(const char* tool, const char* program,
                    const std::vector<std::string>& arguments, const std::string& output_file,
                    const std::string& error_file, const std::string& input_file) {
  const std::string path =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / program).string();
  return spawn_program(tool, path, arguments, output_file, error_file, input_file);
}

host_process start_broker(const char* tool, const std::string& dir, int port, bool persistent,
                          const std::string& access) {
  host_process started;
  started.port = port != 0 ? port : free_port();
  const passwd* me = ::getpwuid(::geteuid());
  std::string config = "listener " + std::to_string(started.port) + " 127.0.0.1\n" + access +
                       "max_queued_messages 0\n" + "persistence " +
                       (persistent ? "true" : "false") + "\n" + "persistence_location " + dir +
                       "/\n";
  // Run as root, mosquitto would otherwise become its own user, who cannot
  // write the test's directory.
  if (me != nullptr) config += std::string("user ") + me->pw_name + "\n";
  const std::string config_file = dir + "/mosquitto.conf";
  if (std::FILE* f = std::fopen(config_file.c_str(), "w")) {
    std::fputs(config.c_str(), f);
    std::fclose(f);
  }
  started.pid = spawn_program(tool, "/usr/sbin/mosquitto", {"-c", config_file}, "/dev/null",
                              dir + "/mosquitto.log", no_input);
  for (int i = 0; started.pid > 0 && i < 1000; ++i) {
    if (takes_connections(started.port)) return started;
    int status = 0;
    if (::waitpid(started.pid, &status, WNOHANG) == started.pid) {
      started.pid = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (started.pid > 0) stop_host(started.pid);
  std::fprintf(stderr, "%s: mosquitto did not take connections on port %d (see %s/mosquitto.log)\n",
               tool, started.port, dir.c_str());
  started.pid = -1;
  return started;
}

host_process start_host(const char* tool, const std::string& dir,
                        const std::vector<std::string>& arguments, const std::string& input_file) {
  const std::string output_file = dir + "/host.out";
  const std::string error_file = dir + "/host.err";
  std::vector<std::string> all = {"--listen", "127.0.0.1:0", "--ssh", "127.0.0.1:0",
                                  "--web",    "127.0.0.1:0", "--dir", dir};
  all.insert(all.end(), arguments.begin(), arguments.end());
  host_process started;
  started.pid = start_sibling(tool, "bbs-host", all, output_file, error_file, input_file);
  if (started.pid < 0) return started;
  const std::optional<std::string> port = wait_for_line(error_file, "listening on 127.0.0.1:");
  // Off a terminal the host echoes its audit trail on standard output; the
  // module says there when its delayed start has hooked the host.
  if (port && wait_for_line(output_file, "QD: Vantor: Installed!")) {
    started.port = std::atoi(port->c_str());
    // The SSH line starts before the module is installed: its line is there
    // by now unless the host takes no SSH callers.
    const std::string e = read_file(error_file), ssh_announced = "SSH on 127.0.0.1:";
    const size_t at = e.find(ssh_announced);
    if (at != std::string::npos)
      started.ssh_port = std::atoi(e.c_str() + at + ssh_announced.size());
    const std::string web_announced = "web console on http://127.0.0.1:";
    const size_t web_at = e.find(web_announced);
    if (web_at != std::string::npos)
      started.web_port = std::atoi(e.c_str() + web_at + web_announced.size());
    return started;
  }
  stop_host(started.pid);
  started.pid = -1;
  std::fprintf(stderr, "%s: bbs-host %s in ten seconds (see %s)\n", tool,
               port ? "did not install the module" : "did not start listening",
               port ? output_file.c_str() : error_file.c_str());
  return started;
}

host_process start_floor(const char* tool, const std::string& dir, int fanout) {
  const std::string error_file = dir + "/floor.err";
  host_process started;
  started.pid = start_sibling(tool, "vantor-echo-floor", {"--fanout", std::to_string(fanout)},
                              "/dev/null", error_file);
  if (started.pid < 0) return started;
  const std::optional<std::string> port = wait_for_line(error_file, "listening on 127.0.0.1:");
  if (port) {
    started.port = std::atoi(port->c_str());
    return started;
  }
  stop_host(started.pid);
  started.pid = -1;
  std::fprintf(stderr, "%s: vantor-echo-floor did not start listening (see %s)\n", tool,
               error_file.c_str());
  return started;
}

// Needs the positive pid of a child not yet reaped: kill with -1 would signal every process it
// may, which is why the start functions return early when spawning fails. Blocks until the child
// ends and returns the raw wait status, to be decoded with WIFEXITED and its relatives.
int stop_host(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

namespace {

// The parent of process `pid`, from /proc/PID/stat; -1 when it is gone.
pid_t parent_of(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return -1;
  char state = 0;
  int parent = -1;
  if (std::sscanf(stat.c_str() + name_end + 1, " %c %d", &state, &parent) != 2) return -1;
  return parent;
}

// The process and its children (the host's password worker).
std::vector<pid_t> with_children(pid_t pid) {
  std::vector<pid_t> all = {pid};
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t child = static_cast<pid_t>(std::stol(name));
    if (child != pid && parent_of(child) == pid) all.push_back(child);
  }
  return all;
}

}  // namespace

int64_t cpu_ns(pid_t pid) {
  // A process's CPU-time clock counts every thread it has had, to the
  // nanosecond; /proc/PID/stat would give clock ticks.
  int64_t total = 0;
  for (const pid_t p : with_children(pid)) {
    clockid_t clock;
    timespec used{};
    if (clock_getcpuclockid(p, &clock) != 0 || clock_gettime(clock, &used) != 0) {
      if (p == pid) return -1;
      continue;
    }
    total += int64_t{used.tv_sec} * 1000000000 + used.tv_nsec;
  }
  return total;
}

int64_t main_thread_cpu_ns(pid_t pid) {
  const std::string path =
      "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat";
  long long on_cpu = -1;
  if (std::sscanf(read_file(path).c_str(), "%lld", &on_cpu) != 1) return -1;
  return on_cpu;
}

bool pin_to_cpus(pid_t pid, const std::string& list) {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::istringstream in(list);
  std::string range;
  int count = 0;
  while (std::getline(in, range, ',')) {
    int first = -1, last = -1;
    char extra = 0;
    const int n = std::sscanf(range.c_str(), "%d-%d%c", &first, &last, &extra);
    if (n == 1) last = first;
    if ((n != 1 && n != 2) || first < 0 || last < first || last >= CPU_SETSIZE) return false;
    for (int cpu = first; cpu <= last; ++cpu, ++count) CPU_SET(cpu, &set);
  }
  if (count == 0) return false;
  if (pid == 0) return sched_setaffinity(0, sizeof set, &set) == 0;
  // Every thread of the process and of its children: each has its own.
  bool pinned = false;
  for (const pid_t p : with_children(pid)) {
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(p) + "/task", ec)) {
      const pid_t tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
      pinned = sched_setaffinity(tid, sizeof set, &set) == 0 || pinned;
    }
  }
  return pinned;
}

int connect_to(int port, bool blocking) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (!blocking) fcntl(fd, F_SETFL, O_NONBLOCK);
  return fd;
}

bool send_all(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // this process.
    const ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    // A full send buffer is waited out, so the call lasts as long as the peer does not read.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace loopback
