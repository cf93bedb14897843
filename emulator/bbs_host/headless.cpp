// The headless console: standard input polled without blocking on every turn
// of the host's loop, one command a line.
#include "emulator/bbs_host/headless.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "emulator/bbs_host/host_config.h"
#include "emulator/console_control.h"
#include "emulator/control.h"
#include "emulator/host_loop.h"
#include "emulator/keys.h"
#include "host/majorbbs.h"

namespace {

constexpr size_t longest_line = 4096;
constexpr int chunks_a_turn = 16;

std::string pending;  // input read but not yet taken as lines
int line_number = 0;
bool input_ended = false;
bool quit_asked = false;
bool discarding = false;  // inside a line too long to read
int64_t wait_until = -1;

void complain(int number, const std::string& what) {
  std::fprintf(stderr, "headless: line %d: %s\n", number, what.c_str());
  std::fflush(stderr);
}

// A key code written as a decimal or 0x hex number.
bool parse_code(const std::string& text, uint16_t* code) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value > 0xFFFF) return false;
  *code = static_cast<uint16_t>(value);
  return true;
}

void do_wait(const std::string& argument, int number) {
  char* end = nullptr;
  const double seconds = std::strtod(argument.c_str(), &end);
  if (argument.empty() || *end != '\0' || !std::isfinite(seconds) || seconds < 0 ||
      seconds > 86400) {
    complain(number,
             "wait needs a number of seconds from 0 to 86400, not " + emu::quoted(argument));
    return;
  }
  wait_until = emu::clock_ms() + static_cast<int64_t>(seconds * 1000);
}

// Snapshots go inside the working directory: relative paths without "..".
bool snapshot_path_allowed(const std::string& name, std::string* why) {
  const std::filesystem::path path(name);
  if (path.is_absolute()) {
    *why = "the path must be relative to the working directory";
    return false;
  }
  for (const auto& part : path) {
    if (part == "..") {
      *why = "the path must not leave the working directory (\"..\")";
      return false;
    }
  }
  if (!path.has_filename()) {
    *why = "the path names no file";
    return false;
  }
  return true;
}

// Finds `path` resolved beneath the directory `at` (an O_PATH descriptor,
// which never opens the file itself, so a FIFO cannot block): no link or
// ".." may lead out of it (EXDEV).
int find_beneath(int at, const std::string& path, uint64_t flags) {
  struct open_how how = {};
  how.flags = flags | O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, at, path.c_str(), &how, sizeof how));
}

// Whether `base` in `directory` may be replaced by a snapshot: nothing there,
// or a regular file (a link to one only if it stays beneath). False with
// errno EXDEV or EINVAL (a FIFO, device or directory).
bool may_replace(int directory, const std::string& base) {
  const int existing = find_beneath(directory, base, 0);
  if (existing < 0) return errno == ENOENT;
  struct stat info;
  const bool regular = ::fstat(existing, &info) == 0 && S_ISREG(info.st_mode);
  ::close(existing);
  errno = EINVAL;
  return regular;
}

// Writes the screen's cells as FILE.NEW beside FILE and renames it over
// FILE once complete, so that a hard link (or a link) in FILE's place is
// replaced, never written through into a file elsewhere. The screen shows
// user-IDs and input lines: the file is the owner's only. False with errno
// set and `step` naming what failed ("" for the path itself).
bool write_snapshot(const std::string& name, const char** step) {
  const std::filesystem::path path(name);
  const std::string parent = path.has_parent_path() ? path.parent_path().string() : ".";
  const std::string base = path.filename().string(), temporary = base + ".NEW";
  *step = "";
  const int directory = find_beneath(AT_FDCWD, parent, O_DIRECTORY);
  if (directory < 0) return false;
  bool done = may_replace(directory, base);
  int fd = -1;
  if (done) {
    ::unlinkat(directory, temporary.c_str(), 0);  // left by a write cut short
    fd = ::openat(directory, temporary.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    done = fd >= 0;
  }
  if (done) {
    *step = "cannot write: ";
    done = emu::write_all(fd, emu::active_screen_cells(), emu::console_size_now().bytes());
    done = ::close(fd) == 0 && done;
    if (done) *step = "cannot rename it into place: ";
    done = done && ::renameat(directory, temporary.c_str(), directory, base.c_str()) == 0;
    const int saved = errno;
    if (!done) ::unlinkat(directory, temporary.c_str(), 0);
    errno = saved;
  }
  const int saved = errno;
  ::close(directory);
  errno = saved;
  return done;
}

void do_snapshot(const std::string& name, int number) {
  std::string why;
  if (name.empty()) {
    complain(number, "snapshot needs a file name");
    return;
  }
  if (!snapshot_path_allowed(name, &why)) {
    complain(number, "snapshot " + emu::quoted(name) + ": " + why);
    return;
  }
  const char* step = "";
  if (write_snapshot(name, &step)) return;
  const bool path_refused = *step == '\0';
  complain(number,
           "snapshot " + emu::quoted(name) + ": " + step +
               (path_refused && errno == EXDEV    ? "the path leads out of the working directory"
                : path_refused && errno == EINVAL ? "not a regular file"
                                                  : std::strerror(errno)));
}

// Takes complete lines from `pending` until a wait holds the rest back.
void take_lines() {
  while (!quit_asked && wait_until < 0) {
    const size_t end = pending.find('\n');
    if (end == std::string::npos) {
      if (!input_ended || pending.empty()) return;
      pending.push_back('\n');  // a last line without its line end
      continue;
    }
    std::string line = pending.substr(0, end);
    pending.erase(0, end + 1);
    ++line_number;
    if (discarding) {
      discarding = false;
      complain(line_number, "line longer than " + std::to_string(longest_line) + " bytes");
      continue;
    }
    headless_command(line, line_number);
  }
}

void read_input() {
  if (input_ended) return;
  // A turn takes what a script holds at once, yet input that never ends
  // (/dev/zero) still leaves the loop its other work and its signals.
  for (int chunks = 0; chunks < chunks_a_turn; ++chunks) {
    struct pollfd ready = {STDIN_FILENO, POLLIN, 0};
    if (::poll(&ready, 1, 0) <= 0) return;
    char chunk[4096];
    const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got <= 0) {
      input_ended = true;
      return;
    }
    pending.append(chunk, static_cast<size_t>(got));
    if (pending.find('\n') == std::string::npos && pending.size() > longest_line) {
      pending.clear();
      discarding = true;
    }
  }
}

// Standard input may be a file, which no loop can watch: it is looked at
// every busy turn.
void headless_turn() {
  read_input();
  if (wait_until >= 0 && emu::clock_ms() >= wait_until) wait_until = -1;
  take_lines();
  emu::wake_by(emu::clock_ms() + emu::turn_ms);
}

}  // namespace

void headless_command(const std::string& raw, int number) {
  std::string line = raw;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() == 1) {
    emu::press_key(static_cast<unsigned char>(line[0]));
    return;
  }
  line = trimmed(line);
  if (line.empty()) return;
  const size_t space = line.find_first_of(" \t");
  const std::string word = line.substr(0, space);
  const std::string argument = space == std::string::npos ? "" : trimmed(line.substr(space));
  uint16_t code = 0;
  if (word == "wait") return do_wait(argument, number);
  if (word == "snapshot") return do_snapshot(argument, number);
  if (word == "quit" && argument.empty()) {
    quit_asked = true;
    return;
  }
  if (argument.empty() && (emu::key_code_of(word, &code) || parse_code(word, &code))) {
    emu::press_key(code);
    return;
  }
  if (line.size() == 1) {
    emu::press_key(static_cast<unsigned char>(line[0]));
    return;
  }
  complain(number, "cannot read " + emu::quoted(raw) +
                       ": not a key, a key name, a key code, "
                       "wait SECONDS, snapshot FILE or quit");
}

bool headless_start(std::string* error) {
  struct pollfd ready = {STDIN_FILENO, POLLIN, 0};
  if (::poll(&ready, 1, 0) < 0 || (ready.revents & POLLNVAL) != 0) {
    *error = std::string("headless: cannot read standard input: ") + std::strerror(errno);
    return false;
  }
  emu::add_poller(headless_turn);
  return true;
}

bool headless_quit_requested() {
  return quit_asked || (input_ended && pending.empty() && wait_until < 0);
}
