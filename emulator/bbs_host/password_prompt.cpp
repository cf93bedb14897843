// The reset's password prompt. At a terminal the echo is off while the
// password is typed (the line is still edited as usual), and put back
// however the prompt ends, a signal included; the password is read byte by
// byte into its fixed buffer, so no stream buffers a copy of it.
#include "emulator/bbs_host/password_prompt.h"

#include <fcntl.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The terminal whose echo is off, and how it was, for the signal handler.
int terminal_fd = -1;
termios terminal_before;
constexpr int restoring_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void put_terminal_back() {
  if (terminal_fd >= 0) ::tcsetattr(terminal_fd, TCSAFLUSH, &terminal_before);
}

// The echo comes back before the signal does what it would have done.
void on_signal(int number) {
  put_terminal_back();
  std::signal(number, SIG_DFL);
  ::raise(number);
}

bool echo_off(int fd) {
  termios quiet;
  if (::tcgetattr(fd, &terminal_before) != 0) return false;
  quiet = terminal_before;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  terminal_fd = fd;
  for (int number : restoring_signals) std::signal(number, on_signal);
  if (::tcsetattr(fd, TCSAFLUSH, &quiet) == 0) return true;
  terminal_fd = -1;
  return false;
}

void echo_back() {
  put_terminal_back();
  terminal_fd = -1;
  for (int number : restoring_signals) std::signal(number, SIG_DFL);
}

enum class line_read { read, ended, overlong, nul };

// One line from `fd` into `into` (its line end, and a carriage return
// before it, taken off). The rest of an overlong line is read and dropped.
// A NUL byte would end the password there, so a line holding one is refused.
line_read read_line(int fd, char (&into)[accounts::password_limit + 1]) {
  size_t length = 0;
  bool overlong = false, any = false, nul = false;
  for (char c; ::read(fd, &c, 1) == 1;) {
    any = true;
    if (c == '\n') break;
    nul = nul || c == '\0';
    if (length < accounts::password_limit)
      into[length++] = c;
    else
      overlong = true;
  }
  if (length > 0 && into[length - 1] == '\r') --length;
  into[length] = '\0';
  if (overlong) return line_read::overlong;
  if (nul) return line_read::nul;
  return any ? line_read::read : line_read::ended;
}

void say(int fd, const char* text) {
  const ssize_t ignored = ::write(fd, text, std::strlen(text));
  (void)ignored;
}

bool refuse(const std::string& why) {
  std::fprintf(stderr, "bbs-host accounts: %s\n", why.c_str());
  return false;
}

bool check_line(line_read got, const char* text) {
  if (got == line_read::overlong)
    return refuse("the password is longer than " + std::to_string(accounts::password_limit) +
                  " characters");
  if (got == line_read::nul) return refuse("the password holds a NUL byte");
  if (got == line_read::ended && text[0] == '\0') return refuse("no password was given");
  if (text[0] == '\0') return refuse("the password is empty");
  return true;
}

// Asks twice at the terminal `fd` with its echo off.
bool ask_twice(int fd, new_password* into) {
  if (!echo_off(fd)) return refuse("cannot turn the terminal's echo off");
  say(fd, "New password: ");
  line_read got = read_line(fd, into->text);
  bool taken = check_line(got, into->text);
  if (taken) {
    new_password again;
    say(fd, "Type it again: ");
    got = read_line(fd, again.text);
    taken = check_line(got, again.text) &&
            (sodium_memcmp(into->text, again.text, sizeof again.text) == 0 ||
             refuse("the two passwords differ; nothing was changed"));
  }
  echo_back();
  return taken;
}

}  // namespace

new_password::~new_password() { sodium_memzero(text, sizeof text); }

bool read_new_password(new_password* into) {
  if (!::isatty(STDIN_FILENO)) return check_line(read_line(STDIN_FILENO, into->text), into->text);
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  const bool taken = ask_twice(tty >= 0 ? tty : STDIN_FILENO, into);
  if (tty >= 0) ::close(tty);
  return taken;
}
