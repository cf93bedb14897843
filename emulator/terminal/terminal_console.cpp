// The terminal console's poller: keys in, frames out, on the host's one
// thread; and the terminal's restoration, which also runs from signal
// handlers and therefore uses only async-signal-safe calls.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include "emulator/console_control.h"
#include "emulator/control.h"
#include "emulator/terminal/key_decoder.h"
#include "emulator/terminal/render.h"
#include "emulator/terminal/terminal.h"

namespace {

// xterm's "meta sends escape" modes (1036 for Meta, 1039 for Alt) make
// ALT-letter arrive as "ESC letter" instead of an 8-bit character; xterm
// saves them first (XTSAVE) and gets them back at the end (XTRESTORE), and
// a terminal that cannot restore them is left with them off, its default.
constexpr char enter_sequence[] = "\x1b[?1036;1039s\x1b[?1036;1039h\x1b[?1049h\x1b[?7l\x1b[?25l";
constexpr char leave_sequence[] =
    "\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1049l\x1b[?1036;1039l\x1b[?1036;1039r";

// Touched by signal handlers.
volatile std::sig_atomic_t taken_over = 0;  // the terminal is ours to restore
volatile std::sig_atomic_t quit_signal = 0;
volatile std::sig_atomic_t resized = 0;
bool handlers_installed = false;
struct termios saved_termios;
int saved_stderr = -1;

constexpr int handled_signals[] = {SIGINT,  SIGTERM, SIGHUP, SIGWINCH,
                                   SIGSEGV, SIGABRT, SIGBUS, SIGFPE};
constexpr int signal_slots = static_cast<int>(std::size(handled_signals));
struct sigaction previous_actions[signal_slots];

struct console_state {
  term::render_options render;
  std::unique_ptr<term::key_decoder> keys;
  std::function<const uint8_t*()> screen;
  std::function<void(uint16_t)> key;
  uint8_t last_frame[screen_bytes] = {};
  bool frame_shown = false;  // last_frame is what the terminal shows
  bool too_small_shown = false;
  int columns = 0, rows = 0;
  int64_t last_render_ms = -1000;
  bool terminal_gone = false;
  bool poller_added = false;
};
console_state* state = nullptr;

int64_t steady_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int slot_of(int sig) {
  for (int i = 0; i < signal_slots; ++i) {
    if (handled_signals[i] == sig) return i;
  }
  return -1;
}

// Writes everything, going on after a signal; a frame stops there once a
// signal handler has given the terminal back.
void write_all(int fd, const char* bytes, size_t count, bool frame = false) {
  while (count > 0 && (!frame || taken_over)) {
    const ssize_t wrote = ::write(fd, bytes, count);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    bytes += wrote;
    count -= static_cast<size_t>(wrote);
  }
}

// Async-signal-safe: tcsetattr, write, dup2 and close only.
void give_back_stderr() {
  if (saved_stderr >= 0) {
    ::dup2(saved_stderr, STDERR_FILENO);
    ::close(saved_stderr);
    saved_stderr = -1;
  }
}

void restore_terminal() {
  if (!taken_over) return;
  taken_over = 0;
  write_all(STDOUT_FILENO, leave_sequence, sizeof leave_sequence - 1);
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_termios);
}

void call_previous(int sig, siginfo_t* info, void* context) {
  const struct sigaction& before = previous_actions[slot_of(sig)];
  if (before.sa_flags & SA_SIGINFO) {
    if (before.sa_sigaction != nullptr) before.sa_sigaction(sig, info, context);
  } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
    before.sa_handler(sig);
  }
}

void on_signal(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  switch (sig) {
    case SIGWINCH:
      resized = 1;
      call_previous(sig, info, context);
      break;
    case SIGINT:
    case SIGTERM:
    case SIGHUP:
      // The host loop ends on its next turn; the terminal is given back now
      // so that a slow shutdown leaves it usable. Standard error stays on
      // BBSHOST.ERR until the shutdown's messages are written.
      quit_signal = 1;
      restore_terminal();
      call_previous(sig, info, context);
      break;
    default:
      // A crash: give the terminal back, then let the signal do what it
      // would have done (the previous handler, or the default action).
      restore_terminal();
      give_back_stderr();
      ::sigaction(sig, &previous_actions[slot_of(sig)], nullptr);
      ::raise(sig);
      break;
  }
  errno = saved_errno;
}

void install_signal_handlers() {
  for (int i = 0; i < signal_slots; ++i) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = on_signal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(handled_signals[i], &action, &previous_actions[i]);
  }
  handlers_installed = true;
}

void remove_signal_handlers() {
  if (!handlers_installed) return;
  handlers_installed = false;
  for (int i = 0; i < signal_slots; ++i) {
    ::sigaction(handled_signals[i], &previous_actions[i], nullptr);
  }
}

bool terminal_size(int* columns, int* rows) {
  struct winsize size;
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return false;
  *columns = size.ws_col;
  *rows = size.ws_row;
  return true;
}

// Asks a terminal smaller than the console's screen to grow to it, keeping a
// side that is large enough: xterm's window operation "CSI 8 ; rows ;
// columns t", which xterm obeys when its allowWindowOps resource lets it and
// other terminals ignore. The size is not put back at the end.
void ask_for_room() {
  int columns = 0, rows = 0;
  if (!terminal_size(&columns, &rows) || (columns >= screen_columns && rows >= screen_rows)) return;
  char request[32];
  const int n = std::snprintf(request, sizeof request, "\x1b[8;%d;%dt", std::max(rows, screen_rows),
                              std::max(columns, screen_columns));
  if (n > 0 && static_cast<size_t>(n) < sizeof request)
    write_all(STDOUT_FILENO, request, static_cast<size_t>(n));
}

void read_keys() {
  for (;;) {
    struct pollfd ready = {STDIN_FILENO, POLLIN, 0};
    if (::poll(&ready, 1, 0) <= 0) break;
    if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) == 0) break;
    char chunk[256];
    const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) break;
    if (got < 0 || (got == 0 && (ready.revents & (POLLHUP | POLLERR)) != 0)) {
      state->terminal_gone = true;  // hung up
      break;
    }
    if (got == 0) break;
    state->keys->push(chunk, static_cast<size_t>(got), steady_ms());
  }
  uint16_t code = 0;
  while (!state->terminal_gone && state->keys->next(steady_ms(), &code)) {
    state->key(code);
  }
}

void draw() {
  const int64_t now = steady_ms();
  if (now - state->last_render_ms < emu::frame_interval_ms) return;
  state->last_render_ms = now;
  if (resized || state->columns == 0) {
    resized = 0;
    if (!terminal_size(&state->columns, &state->rows)) {
      state->columns = screen_columns;
      state->rows = screen_rows;
    }
    state->frame_shown = false;
    state->too_small_shown = false;
  }
  std::string out;
  if (state->columns < screen_columns || state->rows < screen_rows) {
    if (state->too_small_shown) return;
    out = term::render_too_small(state->columns, state->rows);
    state->too_small_shown = true;
  } else {
    const uint8_t* cells = state->screen();
    if (cells == nullptr) return;
    out =
        term::render_frame(state->frame_shown ? state->last_frame : nullptr, cells, state->render);
    std::memcpy(state->last_frame, cells, screen_bytes);
    state->frame_shown = true;
  }
  if (!out.empty()) write_all(STDOUT_FILENO, out.data(), out.size(), true);
}

void console_turn() {
  if (state == nullptr || !taken_over) return;
  read_keys();
  if (taken_over) draw();
}

void redirect_stderr(const std::string& file) {
  if (file.empty() || !::isatty(STDERR_FILENO)) return;
  const int fd = emu::open_own_file(file.c_str(), O_WRONLY | O_CREAT | O_APPEND);
  if (fd < 0) return;  // messages then stay on the terminal
  saved_stderr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved_stderr >= 0) ::dup2(fd, STDERR_FILENO);
  ::close(fd);
}

}  // namespace

bool terminal_console_start(const terminal_options& options, std::string* error) {
  if (taken_over || handlers_installed) {
    *error = "the terminal console is already running";
    return false;
  }
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
    *error =
        "the terminal console needs standard input and output on a terminal "
        "(use --headless otherwise)";
    return false;
  }
  if (options.esc_delay_ms < 0 || options.esc_delay_ms > 10000) {
    *error = "the Esc delay must be 0 to 10000 ms, not " + std::to_string(options.esc_delay_ms);
    return false;
  }
  auto keys = std::make_unique<term::key_decoder>(std::getenv("TERM"), options.esc_delay_ms);
  if (!keys->ready()) {
    *error = keys->error();
    return false;
  }
  if (::tcgetattr(STDIN_FILENO, &saved_termios) != 0) {
    *error = std::string("cannot read the terminal's settings: ") + std::strerror(errno);
    return false;
  }
  struct termios raw = saved_termios;
  // Keys arrive one by one, unechoed and untranslated. Ctrl-C still stops
  // the host (or detaches a console) unless the console takes it as a key;
  // Ctrl-Z and Ctrl-\ become keys, since a stopped or dumped host would
  // leave the terminal on the alternate screen.
  raw.c_iflag &= ~(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
  raw.c_lflag &= ~(ICANON | ECHO | IEXTEN);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  if (options.ctrl_c_is_a_key) raw.c_cc[VINTR] = _POSIX_VDISABLE;
  if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) {
    *error = std::string("cannot set the terminal up: ") + std::strerror(errno);
    return false;
  }

  if (state == nullptr) state = new console_state;
  state->render.bright_background = options.bright_background;
  state->keys = std::move(keys);
  state->screen = options.screen ? options.screen : emu::active_screen_cells;
  state->key = options.key ? options.key : emu::press_key;
  state->frame_shown = false;
  state->too_small_shown = false;
  state->columns = 0;
  state->terminal_gone = false;
  quit_signal = 0;

  taken_over = 1;
  install_signal_handlers();
  write_all(STDOUT_FILENO, enter_sequence, sizeof enter_sequence - 1);
  ask_for_room();
  redirect_stderr(options.stderr_file);
  emu::set_audit_echo(false);
  static bool exit_hook = false;
  if (!exit_hook) {
    exit_hook = true;
    std::atexit(terminal_console_stop);
  }
  if (!state->poller_added) {
    state->poller_added = true;
    emu::add_poller(console_turn);
  }
  return true;
}

bool terminal_quit_requested() {
  return quit_signal || emu::host_exit_requested() || (state != nullptr && state->terminal_gone);
}

void terminal_console_stop() {
  restore_terminal();
  give_back_stderr();
  remove_signal_handlers();
}
