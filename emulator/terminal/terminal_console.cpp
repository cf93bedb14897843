// The terminal front end: keys read and decoded as the owner's loop finds
// them on standard input, frames drawn as the owner hands them over; and the
// terminal's restoration, which also runs from signal handlers and
// therefore uses only async-signal-safe calls.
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
int wake_write_fd = -1;  // the signal handlers wake the owner's loop through it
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
  terminal_events events;
  uint8_t latest[emu::max_console_bytes] = {};  // the screen as last handed over
  uint8_t shown[emu::max_console_bytes] = {};   // what the terminal shows
  emu::console_size latest_size, shown_size;
  bool have_screen = false;
  bool frame_shown = false;  // `shown` is on the terminal
  bool too_small_shown = false;
  int columns = 0, rows = 0;
  int esc_delay_ms = 0;
  bool terminal_gone = false;
  bool quit_told = false;
  // On the owner's loop while the terminal is taken over.
  bool handles_open = false;
  uv_poll_t input_watch;
  uv_poll_t wake_watch;
  uv_timer_t esc_timer;  // a sequence's start waits for its rest
  int wake_read_fd = -1;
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

void wake_owner() {
  if (wake_write_fd < 0) return;
  const char byte = 1;
  [[maybe_unused]] const ssize_t wrote = ::write(wake_write_fd, &byte, 1);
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
      wake_owner();
      call_previous(sig, info, context);
      break;
    case SIGINT:
    case SIGTERM:
    case SIGHUP:
      // The owner ends on its loop's next turn; the terminal is given back
      // now so that a slow shutdown leaves it usable. Standard error stays
      // on its file until the shutdown's messages are written.
      quit_signal = 1;
      restore_terminal();
      wake_owner();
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

// Tells the owner once that the terminal should be let go.
void tell_quit() {
  if (state->quit_told || !state->events.quit) return;
  state->quit_told = true;
  state->events.quit();
}

// Hands every complete key to the owner; a sequence's start still waiting
// for its rest is looked at again when its delay is over.
void take_keys() {
  uint16_t code = 0;
  while (!state->terminal_gone && state->keys->next(steady_ms(), &code)) {
    if (state->events.key) state->events.key(code);
    if (state == nullptr || !taken_over) return;  // the key let the terminal go
  }
  if (state->keys->waiting())
    uv_timer_start(
        &state->esc_timer, [](uv_timer_t*) { take_keys(); },
        static_cast<uint64_t>(state->esc_delay_ms) + 1, 0);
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
  take_keys();
  if (state != nullptr && state->terminal_gone) {
    uv_poll_stop(&state->input_watch);
    tell_quit();
  }
}

// Reads the terminal's size after a resize (or at the start) and tells the
// owner; the next draw starts afresh.
void take_size() {
  resized = 0;
  if (!terminal_size(&state->columns, &state->rows) || state->columns <= 0 || state->rows <= 0) {
    state->columns = screen_columns;
    state->rows = screen_rows;
  }
  state->frame_shown = false;
  state->too_small_shown = false;
  if (state->events.resize) state->events.resize(state->columns, state->rows);
}

// Brings the terminal to the latest screen, or to the notice that it is
// too small for one.
void draw() {
  if (resized || state->columns == 0) take_size();
  std::string out;
  if (state->columns < screen_columns || state->rows < screen_rows) {
    if (state->too_small_shown) return;
    out = term::render_too_small(state->columns, state->rows);
    state->too_small_shown = true;
  } else {
    if (!state->have_screen) return;
    const emu::console_size size = state->latest_size;
    const bool same_size = state->frame_shown && state->shown_size == size;
    out = term::render_frame(
        same_size ? state->shown : nullptr, state->latest, state->render, size,
        {std::min(size.columns, state->columns), std::min(size.rows, state->rows)});
    std::memcpy(state->shown, state->latest, size.bytes());
    state->shown_size = size;
    state->frame_shown = true;
  }
  if (!out.empty()) write_all(STDOUT_FILENO, out.data(), out.size(), true);
}

// A signal handler woke the loop: a resize to draw for, or a quit to pass on.
void on_wake(uv_poll_t*, int, int) {
  char drained[64];
  while (::read(state->wake_read_fd, drained, sizeof drained) > 0) {
  }
  if (quit_signal) {
    tell_quit();
    return;
  }
  if (resized && taken_over) {
    take_size();
    if (state != nullptr && taken_over) draw();
  }
}

// Takes `fd` over: standard error goes to it while the terminal is ours.
void redirect_stderr(int fd) {
  if (fd < 0) return;  // messages then stay on the terminal
  if (::isatty(STDERR_FILENO)) {
    saved_stderr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved_stderr >= 0) ::dup2(fd, STDERR_FILENO);
  }
  ::close(fd);
}

// Keys in raw, unechoed and untranslated. Ctrl-C still stops the owner
// (or detaches a console) unless the console takes it as a key; Ctrl-Z and
// Ctrl-\ become keys, since a stopped or dumped program would leave the
// terminal on the alternate screen.
bool make_raw(bool ctrl_c_is_a_key, std::string* error) {
  if (::tcgetattr(STDIN_FILENO, &saved_termios) != 0) {
    *error = std::string("cannot read the terminal's settings: ") + std::strerror(errno);
    return false;
  }
  struct termios raw = saved_termios;
  raw.c_iflag &= ~(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
  raw.c_lflag &= ~(ICANON | ECHO | IEXTEN);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  if (ctrl_c_is_a_key) raw.c_cc[VINTR] = _POSIX_VDISABLE;
  if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) {
    *error = std::string("cannot set the terminal up: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// The watches on the owner's loop: standard input, the signal handlers'
// pipe and the Esc delay's timer.
bool open_handles(uv_loop_t* loop, std::string* error) {
  int wake[2];
  if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    *error = std::string("cannot make the terminal's wake-up pipe: ") + std::strerror(errno);
    return false;
  }
  // libuv makes a watched descriptor non-blocking; the terminal's is shared
  // with the shell (and with standard output), so it keeps its own flags:
  // the keys are read only when poll() says they are there.
  const int input_flags = ::fcntl(STDIN_FILENO, F_GETFL);
  if (uv_poll_init(loop, &state->input_watch, STDIN_FILENO) != 0 ||
      uv_poll_init(loop, &state->wake_watch, wake[0]) != 0) {
    *error = "the loop cannot watch the terminal";
    ::close(wake[0]);
    ::close(wake[1]);
    return false;
  }
  if (input_flags >= 0) ::fcntl(STDIN_FILENO, F_SETFL, input_flags);
  uv_timer_init(loop, &state->esc_timer);
  state->wake_read_fd = wake[0];
  wake_write_fd = wake[1];
  uv_poll_start(&state->input_watch, UV_READABLE, [](uv_poll_t*, int, int) { read_keys(); });
  uv_poll_start(&state->wake_watch, UV_READABLE, on_wake);
  state->handles_open = true;
  return true;
}

void close_handles() {
  if (state == nullptr || !state->handles_open) return;
  state->handles_open = false;
  uv_close(reinterpret_cast<uv_handle_t*>(&state->input_watch), nullptr);
  uv_close(reinterpret_cast<uv_handle_t*>(&state->wake_watch), nullptr);
  uv_close(reinterpret_cast<uv_handle_t*>(&state->esc_timer), nullptr);
  ::close(wake_write_fd);
  ::close(state->wake_read_fd);
  wake_write_fd = state->wake_read_fd = -1;
}

}  // namespace

bool terminal_console_start(uv_loop_t* loop, const terminal_options& options,
                            terminal_events events, std::string* error) {
  if (taken_over || handlers_installed || (state != nullptr && state->handles_open)) {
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
  if (state == nullptr) state = new console_state;
  if (!open_handles(loop, error)) return false;
  if (!make_raw(options.ctrl_c_is_a_key, error)) {
    close_handles();
    return false;
  }
  state->render.bright_background = options.bright_background;
  state->keys = std::move(keys);
  state->events = std::move(events);
  state->esc_delay_ms = options.esc_delay_ms;
  state->have_screen = false;
  state->frame_shown = false;
  state->too_small_shown = false;
  state->columns = 0;
  state->terminal_gone = false;
  state->quit_told = false;
  quit_signal = 0;

  taken_over = 1;
  install_signal_handlers();
  write_all(STDOUT_FILENO, enter_sequence, sizeof enter_sequence - 1);
  ask_for_room();
  redirect_stderr(options.stderr_fd);
  take_size();
  static bool exit_hook = false;
  if (!exit_hook) {
    exit_hook = true;
    std::atexit(terminal_console_stop);
  }
  return true;
}

void terminal_show(const uint8_t* cells, emu::console_size size) {
  if (state == nullptr || !taken_over || cells == nullptr) return;
  if (emu::bounded_console_size(size.columns, size.rows) != size) return;
  std::memcpy(state->latest, cells, size.bytes());
  state->latest_size = size;
  state->have_screen = true;
  draw();
}

bool terminal_console_running() { return taken_over != 0; }

bool terminal_quit_requested() { return quit_signal || (state != nullptr && state->terminal_gone); }

void terminal_console_stop() {
  restore_terminal();
  give_back_stderr();
  remove_signal_handlers();
  close_handles();
}
