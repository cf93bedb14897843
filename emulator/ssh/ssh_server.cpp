// The SSH line. A session goes through the key exchange, "none" (or empty
// keyboard-interactive) authentication, a session channel, a pty request and
// a shell request; only then does it take a serial channel, and from there on
// it is a caller like any other: its bytes go to the channel, the channel's
// output comes back, and its end is the carrier dropping.
#include "emulator/ssh/ssh_server.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <sodium.h>

#include <memory>
#include <string>
#include <vector>

#include "emulator/control.h"
#include "emulator/link/caller_link.h"
#include "emulator/serial_control.h"

namespace {

constexpr size_t read_chunk = 4096;
// Output pulled from the channel while libssh holds less than this unsent.
constexpr size_t channel_backlog = 8 * 1024;
// Input libssh may hold for a channel that is not being read. The window the
// host grants is far smaller; a client that sends past it breaks the protocol.
constexpr int buffered_input_limit = 2 * 1024 * 1024;
constexpr int accepts_per_turn = 32;
constexpr int64_t closing_grace_ms = 5000;

enum class stage {
  key_exchange,  // until the keys are agreed
  setting_up,    // authentication, the channel, its pty and shell requests
  on_channel,    // a caller on a serial channel
  closing,       // the last words are being sent; then the connection ends
};

struct session {
  int fd = -1;
  ssh_session ssh = nullptr;
  ssh_event event = nullptr;
  ssh_channel channel = nullptr;
  stage at = stage::key_exchange;
  int64_t since = 0;  // connected, or began closing
  bool has_pty = false, wants_shell = false;
  uint16_t columns = 0, rows = 0;
  int16_t user = -1;
  std::string out;  // channel output the SSH window did not take yet
  bool gone = false;
  emu::hangup_watch hangup;
  ssh_server_callbacks_struct server_callbacks{};
  ssh_channel_callbacks_struct channel_callbacks{};
};

ssh_bind ssh_binding = nullptr;
int listener = -1;
uint16_t port_listened = 0;
std::string fingerprint;
bool poller_added = false;
std::vector<std::unique_ptr<session>> sessions;

uint16_t clamp_size(int value) {
  return static_cast<uint16_t>(value < 0 ? 0 : value > 0xFFFF ? 0xFFFF : value);
}

// --- libssh's callbacks --------------------------------------------------------

int accept_none(ssh_session, const char*, void*) { return SSH_AUTH_SUCCESS; }

// Keyboard-interactive, for clients that will not go on after "none": one
// round with no prompts, then success. Every other message gets libssh's
// default answer (a refusal).
int answer_message(ssh_session, ssh_message message, void*) {
  if (ssh_message_type(message) != SSH_REQUEST_AUTH ||
      ssh_message_subtype(message) != SSH_AUTH_METHOD_INTERACTIVE)
    return 1;
  if (ssh_message_auth_kbdint_is_response(message))
    ssh_message_auth_reply_success(message, 0);
  else
    ssh_message_auth_interactive_request(message, "", "", 0, nullptr, nullptr);
  return 0;
}

int take_pty(ssh_session, ssh_channel, const char*, int width, int height, int, int, void* data) {
  auto* s = static_cast<session*>(data);
  s->has_pty = true;
  s->columns = clamp_size(width);
  s->rows = clamp_size(height);
  return 0;
}

int take_window_change(ssh_session, ssh_channel, int width, int height, int, int, void* data) {
  auto* s = static_cast<session*>(data);
  s->columns = clamp_size(width);
  s->rows = clamp_size(height);
  if (s->user >= 0) emu::set_window_size(s->user, s->columns, s->rows);
  return 0;
}

// The shell is answered at once; the channel is taken after libssh sent the
// answer, so that what the host says follows it.
int take_shell(ssh_session, ssh_channel, void* data) {
  auto* s = static_cast<session*>(data);
  if (s->wants_shell || s->at != stage::setting_up) return 1;
  s->wants_shell = true;
  return 0;
}

// The caller's end: EOF or the channel closed is the carrier dropping.
void channel_ended(ssh_session, ssh_channel, void* data) {
  static_cast<session*>(data)->gone = true;
}

// One session channel per session; a second one is refused.
ssh_channel open_session_channel(ssh_session ssh, void* data) {
  auto* s = static_cast<session*>(data);
  if (s->channel != nullptr) return nullptr;
  s->channel = ssh_channel_new(ssh);
  if (s->channel == nullptr) return nullptr;
  s->channel_callbacks.userdata = s;
  s->channel_callbacks.channel_pty_request_function = take_pty;
  s->channel_callbacks.channel_pty_window_change_function = take_window_change;
  s->channel_callbacks.channel_shell_request_function = take_shell;
  s->channel_callbacks.channel_eof_function = channel_ended;
  s->channel_callbacks.channel_close_function = channel_ended;
  ssh_callbacks_init(&s->channel_callbacks);
  ssh_set_channel_callbacks(s->channel, &s->channel_callbacks);
  return s->channel;
}

// --- Serving one session ---------------------------------------------------------

bool write_pending(const session& s) {
  return (ssh_get_poll_flags(s.ssh) & SSH_WRITE_PENDING) != 0;
}

// Hands what the SSH window takes to libssh; the rest waits in `out`.
void flush_output(session& s) {
  while (!s.out.empty()) {
    const int n = ssh_channel_write(s.channel, s.out.data(), static_cast<uint32_t>(s.out.size()));
    if (n == SSH_ERROR) {
      s.gone = true;
      return;
    }
    if (n == 0) return;
    s.out.erase(0, static_cast<size_t>(n));
  }
}

void send_text(session& s, const char* bytes, size_t count) {
  s.out.append(bytes, count);
  flush_output(s);
}

// The last words, then the channel's end; the connection stays until the
// client closes the channel too (or the grace runs out).
void begin_closing(session& s, const std::string& words) {
  if (!words.empty()) send_text(s, words.data(), words.size());
  if (s.channel != nullptr) {
    ssh_channel_request_send_exit_status(s.channel, 0);
    ssh_channel_send_eof(s.channel);
    ssh_channel_close(s.channel);
  }
  s.at = stage::closing;
  s.since = emu::clock_ms();
}

// A shell was asked for: the lowest free channel, or the reason there is none.
void take_channel(session& s) {
  s.wants_shell = false;
  if (!s.has_pty) {
    // Without a terminal on the caller's side the client echoes what is typed
    // itself, passwords included.
    begin_closing(s, "This host needs a terminal: call again with a pty (ssh -t).\r\n");
    return;
  }
  s.user = emu::attach_caller();
  if (s.user < 0) {
    begin_closing(s, emu::busy_refusal());
    return;
  }
  s.at = stage::on_channel;
  emu::set_window_size(s.user, s.columns, s.rows);
}

void read_input(session& s) {
  char buffer[read_chunk];
  const int n = ssh_channel_read_nonblocking(s.channel, buffer, sizeof buffer, 0);
  if (n == SSH_ERROR) {
    s.gone = true;
    return;
  }
  if (n > 0) emu::receive_bytes(s.user, buffer, static_cast<size_t>(n));
  sodium_memzero(buffer, sizeof buffer);  // may have held a password
}

void serve_caller(session& s) {
  read_input(s);
  if (s.gone) return;
  flush_output(s);
  emu::forward_output(
      s.user, channel_backlog, [&](const char* bytes, size_t n) { send_text(s, bytes, n); },
      [&] { return write_pending(s) ? channel_backlog : s.out.size(); });
  if (ssh_channel_poll(s.channel, 0) > buffered_input_limit) s.gone = true;
  if (s.hangup.due(s.user, s.out.empty() && !write_pending(s))) {
    emu::drop_carrier(s.user);
    s.user = -1;
    begin_closing(s, "");
  }
}

bool finish_key_exchange(session& s) {
  const int rc = ssh_handle_key_exchange(s.ssh);
  if (rc == SSH_AGAIN) return false;
  if (rc != SSH_OK || ssh_event_add_session(s.event, s.ssh) != SSH_OK) {
    s.gone = true;
    return false;
  }
  s.at = stage::setting_up;
  return true;
}

bool connection_lost(const session& s) {
  return (ssh_get_status(s.ssh) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
}

bool setting_up(const session& s) {
  return s.at == stage::key_exchange || s.at == stage::setting_up;
}

void serve_session(session& s) {
  if (setting_up(s) && emu::clock_ms() - s.since >= emu::ssh_setup_limit_ms) {
    s.gone = true;
    return;
  }
  if (s.at == stage::key_exchange && !finish_key_exchange(s)) return;
  if (ssh_event_dopoll(s.event, 0) == SSH_ERROR || connection_lost(s)) s.gone = true;
  if (s.gone) return;
  if (s.wants_shell) take_channel(s);
  switch (s.at) {
    case stage::on_channel:
      serve_caller(s);
      break;
    case stage::closing:
      // The connection ends when the client answers the channel's close (the
      // callback marks it gone): a client told to disconnect earlier exits
      // at once, before it has shown the last words.
      flush_output(s);
      if (emu::clock_ms() - s.since >= closing_grace_ms) s.gone = true;
      break;
    default:
      break;
  }
}

void close_session(session& s) {
  if (s.user >= 0) emu::drop_carrier(s.user);
  if (s.at != stage::key_exchange) ssh_event_remove_session(s.event, s.ssh);
  ssh_event_free(s.event);
  ssh_disconnect(s.ssh);
  ssh_free(s.ssh);  // frees the channel with it
}

size_t sessions_setting_up() {
  size_t n = 0;
  for (const auto& s : sessions)
    if (setting_up(*s)) ++n;
  return n;
}

// Whether the session has something to do that no socket event will signal.
bool has_work(const session& s) {
  if (s.at != stage::on_channel || s.gone) return s.wants_shell;
  return !s.out.empty() || emu::output_pending(s.user) > 0 || emu::hangup_requested(s.user) ||
         ssh_channel_poll(s.channel, 0) > 0;
}

void take_callers() {
  for (int i = 0; i < accepts_per_turn; ++i) {
    const int fd = net::accept_connection(listener);
    if (fd < 0) return;
    emu::adopt_ssh_caller(fd);
  }
}

void serve_ssh() {
  net::poll_set set;
  const size_t listener_at =
      listener >= 0 ? set.add(listener, true, false) : net::poll_set::capacity;
  const size_t first_session = set.count;
  for (const auto& s : sessions) set.add(s->fd, true, false);
  net::poll_sockets(&set, 0);
  if (set.is_ready(listener_at)) take_callers();
  for (size_t i = 0; i < sessions.size(); ++i) {
    session& s = *sessions[i];
    // Sessions adopted this turn are past the polled ones; a timed-out
    // set-up or a closing session needs no socket event to move on.
    if (set.is_ready(first_session + i) || has_work(s) || s.at != stage::on_channel)
      serve_session(s);
  }
  for (size_t i = 0; i < sessions.size();) {
    if (!sessions[i]->gone) {
      ++i;
      continue;
    }
    close_session(*sessions[i]);
    sessions.erase(sessions.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void ensure_poller() {
  if (poller_added) return;
  poller_added = true;
  emu::add_poller(serve_ssh);
}

bool make_bind(std::string* error) {
  ssh_key key = emu::load_or_make_host_key(emu::ssh_host_key_file, error);
  if (key == nullptr) return false;
  fingerprint = emu::key_fingerprint(key);
  emu::write_public_key(key, emu::ssh_public_key_file);
  ssh_binding = ssh_bind_new();
  bool no_config = false;
  if (ssh_binding == nullptr ||
      ssh_bind_options_set(ssh_binding, SSH_BIND_OPTIONS_PROCESS_CONFIG, &no_config) != SSH_OK ||
      ssh_bind_options_set(ssh_binding, SSH_BIND_OPTIONS_IMPORT_KEY, key) != SSH_OK) {
    *error = "libssh cannot use the host key";
    ssh_key_free(key);
    ssh_bind_free(ssh_binding);
    ssh_binding = nullptr;
    return false;
  }
  return true;  // the ssh_binding owns the key now
}

}  // namespace

namespace emu {

bool start_ssh(const std::string& address, uint16_t port, std::string* error) {
  if (listener >= 0 || ssh_binding != nullptr) stop_ssh();
  ssh_init();
  if (!make_bind(error)) return false;
  listener = net::listen_tcp(address, port, error);
  if (listener < 0) {
    stop_ssh();
    return false;
  }
  port_listened = net::local_port(listener);
  ensure_poller();
  return true;
}

bool adopt_ssh_caller(int fd) {
  if (ssh_binding == nullptr || sessions_setting_up() >= ssh_setup_limit) {
    net::close_socket(fd);
    return false;
  }
  auto s = std::make_unique<session>();
  s->fd = fd;
  s->since = clock_ms();
  s->ssh = ssh_new();
  s->event = ssh_event_new();
  if (s->ssh == nullptr || s->event == nullptr ||
      ssh_bind_accept_fd(ssh_binding, s->ssh, fd) != SSH_OK) {
    if (s->event != nullptr) ssh_event_free(s->event);
    if (s->ssh != nullptr) ssh_free(s->ssh);
    net::close_socket(fd);
    return false;
  }
  ssh_set_blocking(s->ssh, 0);
  ssh_set_auth_methods(s->ssh, SSH_AUTH_METHOD_NONE | SSH_AUTH_METHOD_INTERACTIVE);
  s->server_callbacks.userdata = s.get();
  s->server_callbacks.auth_none_function = accept_none;
  s->server_callbacks.channel_open_request_session_function = open_session_channel;
  ssh_callbacks_init(&s->server_callbacks);
  ssh_set_server_callbacks(s->ssh, &s->server_callbacks);
  ssh_set_message_callback(s->ssh, answer_message, s.get());
  sessions.push_back(std::move(s));
  ensure_poller();
  return true;
}

uint16_t ssh_port() { return listener < 0 ? 0 : port_listened; }

const std::string& ssh_fingerprint() { return fingerprint; }

size_t ssh_sessions() { return sessions.size(); }

void stop_ssh() {
  for (auto& s : sessions) close_session(*s);
  sessions.clear();
  net::close_socket(listener);
  listener = -1;
  port_listened = 0;
  if (ssh_binding != nullptr) ssh_bind_free(ssh_binding);
  ssh_binding = nullptr;
  fingerprint.clear();
}

void add_ssh_waits(net::poll_set* set, int* timeout_ms) {
  if (listener >= 0) set->add(listener, true, false);
  for (const auto& s : sessions) {
    if (has_work(*s)) *timeout_ms = 0;
    set->add(s->fd, true, write_pending(*s));
  }
}

}  // namespace emu
