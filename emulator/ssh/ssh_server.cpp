// The SSH line, an emu::transport. A session goes through the key exchange,
// "none" (or empty keyboard-interactive) authentication, a session channel,
// a pty request and a shell request; only then does it take a serial
// channel, and from there on it is a caller like any other: its bytes go to
// the channel, the channel's output comes back, and its end is the carrier
// dropping. Each socket is watched by a libuv poll handle on the host's loop;
// libssh does its own reading and writing when the handle says the socket is
// ready. The key exchanges, the first and the renewal after a password, are
// handed to a thread of their own (exchange_thread.h) and the session given
// back to the loop after them.
#include "emulator/ssh/ssh_server.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <poll.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "emulator/control.h"
#include "emulator/host_loop.h"
#include "emulator/link/caller_link.h"
#include "emulator/link/socket.h"
#include "emulator/link/transport.h"
#include "emulator/log_on_control.h"
#include "emulator/serial_control.h"
#include "emulator/ssh/exchange_thread.h"

namespace {

constexpr size_t read_chunk = emu::held_input::capacity;
// Input libssh may hold for a channel that is not being read, before the
// shell as after it. The window the host grants is far smaller; a client
// that sends past it breaks the protocol, and its session is closed.
constexpr size_t buffered_input_limit = 2 * 1024 * 1024;
// The least time, in real time, between two key renewals of one session
// (renew_keys): more than the one-second limit they are started with.
constexpr auto renewal_spacing = std::chrono::milliseconds(1500);
// The longest a renewal stays on the exchange thread waiting for the
// client's answer; one that has not come by then goes on on the loop.
constexpr auto renewal_on_thread_limit = std::chrono::milliseconds(2000);

enum class stage {
  key_exchange,  // until the keys are agreed
  setting_up,    // authentication, the channel, its pty and shell requests
  on_channel,    // a caller on a serial channel
  closing,       // the last words are being sent; then the connection ends
};

// The watched socket is the session's own copy of libssh's: libssh closes
// its descriptor when the connection fails, and the watch must never see
// that number reused.
struct session : emu::transport::connection {
  ~session() override {  // a session that never got under way
    if (event != nullptr) ssh_event_free(event);
    if (ssh != nullptr) ssh_free(ssh);
  }
  ssh_session ssh = nullptr;
  ssh_event event = nullptr;
  ssh_channel channel = nullptr;
  stage at = stage::key_exchange;
  int64_t since = 0;  // connected, or began closing
  std::string from;   // the caller's address
  bool has_pty = false, wants_shell = false;
  uint16_t columns = 0, rows = 0;
  std::string out;       // channel output the SSH window did not take yet
  emu::held_input held;  // typed bytes the channel had no room for yet
  // Typed bytes libssh holds in its channel buffer (take_typed left them):
  // asking libssh instead (ssh_channel_poll) costs a poll of the socket
  // whenever that buffer is empty.
  size_t unread = 0;
  // Being served, before its output is pulled: output that begins to wait
  // meanwhile (an echo) goes with it.
  bool output_pulled_soon = false;
  bool typed = false;           // bytes handed to the channel while served
  bool authenticated = false;   // libssh renews keys only from then on
  bool channel_ended = false;   // exit status, end and close sent
  bool renewal_wanted = false;  // a line typed at the log-on prompts, or an SSH password, came in
  std::chrono::steady_clock::time_point renewed{};  // the last key renewal began
  // On the exchange thread: the loop leaves the session alone until it is
  // given back. Its callbacks there note what the loop is to do after
  // (lost_on_thread, window_changed) instead of doing it.
  emu::exchange_job* on_thread = nullptr;
  bool exchange_ok = false;       // the first key exchange succeeded
  bool renewal_begun = false;     // on the thread: the renewal's KEXINIT went
  bool lost_on_thread = false;    // the connection ended while on the thread
  bool window_changed = false;    // a window size the channel has not heard of
  uint64_t renewal_from = 0;      // packets received when the renewal began
  ssh_counter_struct received{};  // libssh counts what it received here
  ssh_server_callbacks_struct server_callbacks{};
  ssh_channel_callbacks_struct channel_callbacks{};
};

class ssh_transport final : public emu::transport {
 public:
  ssh_transport() : transport("SSH") {}

 private:
  void take(int fd) override { emu::adopt_ssh_caller(fd); }
  void ready(emu::transport::connection& c, int status, int events) override;
  bool serve(emu::transport::connection& c) override;
  int wanted_events(const emu::transport::connection& c) const override;
  void output_waiting(emu::transport::connection& c) override;
  void close(emu::transport::connection& c) override;
  void begin_notice(emu::transport::connection& c, const std::string& line) override;
  short send_notice(emu::transport::connection& c) override;
};
ssh_transport ssh_line;

session& session_of(emu::transport::connection& c) { return static_cast<session&>(c); }
const session& session_of(const emu::transport::connection& c) {
  return static_cast<const session&>(c);
}

ssh_bind ssh_binding = nullptr;
std::string fingerprint;
std::string key_warning;
// Wakes the loop when a key renewal that had to wait is due.
uv_timer_t renewal_timer;
bool renewal_timer_made = false;

uint16_t clamp_size(int value) {
  return static_cast<uint16_t>(value < 0 ? 0 : value > 0xFFFF ? 0xFFFF : value);
}

// The session is served on the host's next turn.
void work_waiting(void* context) { ssh_line.work_waiting(*static_cast<session*>(context)); }

bool setting_up(const session& s) {
  return s.at == stage::key_exchange || s.at == stage::setting_up;
}

// --- libssh's callbacks --------------------------------------------------------

int accept_none(ssh_session, const char*, void* data) {
  static_cast<session*>(data)->authenticated = true;
  return SSH_AUTH_SUCCESS;
}

// Keyboard-interactive, for clients that will not go on after "none": one
// round with no prompts, then success. Every other message gets libssh's
// default answer (a refusal). A password request (some clients send one
// first, whatever the methods offered; a password change holds two) leaves
// its packet in libssh in the clear: see renew_keys. libssh renews no keys
// before the session is authenticated, so that waits for the method that
// follows.
int answer_message(ssh_session, ssh_message message, void* data) {
  auto* s = static_cast<session*>(data);
  if (ssh_message_type(message) != SSH_REQUEST_AUTH) return 1;
  if (ssh_message_subtype(message) == SSH_AUTH_METHOD_PASSWORD) s->renewal_wanted = true;
  if (ssh_message_subtype(message) != SSH_AUTH_METHOD_INTERACTIVE) return 1;
  if (ssh_message_auth_kbdint_is_response(message)) {
    ssh_message_auth_reply_success(message, 0);
    s->authenticated = true;
  } else {
    ssh_message_auth_interactive_request(message, "", "", 0, nullptr, nullptr);
  }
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
  if (s->on_thread != nullptr)
    s->window_changed = true;
  else if (s->user >= 0)
    emu::set_window_size(s->user, s->columns, s->rows);
  return 0;
}

// The shell is answered at once; the channel is taken after libssh sent the
// answer, so that what the host says follows it.
int take_shell(ssh_session, ssh_channel, void* data) {
  auto* s = static_cast<session*>(data);
  if (s->wants_shell || !setting_up(*s)) return 1;
  s->wants_shell = true;
  if (s->on_thread == nullptr) work_waiting(s);  // else served when given back
  return 0;
}

// How many lines the bytes end (CR, LF, CR LF).
size_t lines_ended(const char* bytes, size_t count) {
  size_t lines = 0;
  for (size_t i = 0; i < count; ++i)
    if (bytes[i] == '\r' || (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'))) ++lines;
  return lines;
}

// Whether `lines` lines just typed, not yet handed to the channel, may end a
// password: asked only when a line ends, not for every keystroke.
bool may_end_a_password(const session& s, size_t lines) {
  if (emu::awaiting_password(s.user)) return true;
  const bool typed_ahead = lines > 1 || s.held.holding() || emu::pending_statuses(s.user) > 0;
  return typed_ahead && emu::logging_on(s.user);
}

// Typed bytes handed to the channel. A line that may be a password (one
// ended at a password prompt, or typed ahead of its prompt at the log-on
// prompts) leaves its packet in libssh in the clear: see renew_keys.
void hand_typed(session& s, const char* bytes, size_t count) {
  const size_t lines = lines_ended(bytes, count);
  if (lines > 0 && may_end_a_password(s, lines)) {
    s.renewal_wanted = true;
    work_waiting(&s);
  }
  s.typed = true;
  s.held.type(s.user, bytes, count);
}

// The connection ended; on the exchange thread, the loop hears of it when
// the session is given back.
void lose(session* s) {
  if (s->on_thread != nullptr)
    s->lost_on_thread = true;
  else
    s->gone = true;
}

// Typed bytes as they arrive, while the serial channel has room for them:
// libssh keeps a channel's data in a buffer of its own and never clears the
// bytes it hands on, so they are wiped there: a line may be a password. What
// is not taken now waits in libssh for read_input (or for the shell, when
// typed ahead of it): libssh hands this callback everything its channel
// buffer holds, so what is left there is what the callback does not take,
// and more than buffered_input_limit of it ends the session. On the exchange
// thread nothing is taken: the loop reads it when the session is back.
int take_typed(ssh_session, ssh_channel, void* bytes, uint32_t count, int is_stderr, void* data) {
  auto* s = static_cast<session*>(data);
  if (is_stderr != 0) return 0;
  s->unread = count;
  if (s->unread > buffered_input_limit) lose(s);
  if (s->on_thread != nullptr) return 0;
  if (s->gone || s->at != stage::on_channel || s->held.holding()) return 0;
  const size_t taken = std::min<size_t>(count, read_chunk);
  s->unread -= taken;
  hand_typed(*s, static_cast<const char*>(bytes), taken);
  sodium_memzero(bytes, taken);
  return static_cast<int>(taken);
}

// The caller's end: EOF or the channel closed is the carrier dropping.
void channel_ended(ssh_session, ssh_channel, void* data) { lose(static_cast<session*>(data)); }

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
  s->channel_callbacks.channel_data_function = take_typed;
  s->channel_callbacks.channel_eof_function = channel_ended;
  s->channel_callbacks.channel_close_function = channel_ended;
  ssh_callbacks_init(&s->channel_callbacks);
  ssh_set_channel_callbacks(s->channel, &s->channel_callbacks);
  return s->channel;
}

// --- Deadlines ------------------------------------------------------------------

// How long the session may stay in its stage (from `since`): a set-up, or a
// closing client's answer; -1 for a stage without a limit.
int64_t stage_limit_ms(const session& s) {
  return setting_up(s)            ? emu::ssh_setup_limit_ms
         : s.at == stage::closing ? emu::hangup_grace_ms
                                  : -1;
}

// Whether the session's time is up: a set-up that took too long, or a
// closing client that never answered.
bool out_of_time(const session& s) {
  const int64_t limit = stage_limit_ms(s);
  return limit >= 0 && emu::clock_ms() - s.since >= limit;
}

// Sessions that are setting up or closing end when their time is up,
// whether or not their socket says anything.
void end_sessions_out_of_time() {
  std::vector<emu::transport::connection*> due;
  for (const auto& c : ssh_line.connections())
    if (out_of_time(session_of(*c))) due.push_back(c.get());
  for (emu::transport::connection* c : due) {
    c->gone = true;
    ssh_line.finish(*c);
  }
}

// Asks the host's clock to look at the sessions when this one's time in its
// stage (set-up or closing) is up.
void end_when_out_of_time(const session& s) {
  const int64_t limit = stage_limit_ms(s);
  if (limit >= 0) emu::at_clock(s.since + limit, end_sessions_out_of_time);
}

// --- Serving one session ---------------------------------------------------------

// Whether libssh holds bytes the socket has not taken yet. (Its poll flags'
// SSH_WRITE_PENDING says only that libssh wants to hear the socket is
// writable, which it does after every write, sent or not.)
bool write_pending(const session& s) { return (ssh_get_status(s.ssh) & SSH_WRITE_PENDING) != 0; }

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

// The channel's output while the connection holds little unsent: callers
// who stop reading fill their SSH window and then the channel's bounded
// buffer, never the host's memory.
void pull_output(session& s) {
  s.output_pulled_soon = false;
  flush_output(s);
  char chunk[4096];
  while (!s.gone && !write_pending(s) && s.out.size() < emu::output_backlog) {
    const size_t n = emu::take_output(s.user, chunk, sizeof chunk);
    if (n == 0) break;
    send_text(s, chunk, n);
  }
}

// The channel ends once everything for it is with libssh: a channel closed
// earlier takes no more data, and a caller whose window is full would lose
// the last words.
void end_channel_when_sent(session& s) {
  if (s.channel == nullptr || s.channel_ended || !s.out.empty()) return;
  ssh_channel_request_send_exit_status(s.channel, 0);
  ssh_channel_send_eof(s.channel);
  ssh_channel_close(s.channel);
  s.channel_ended = true;
}

// The last words, then the channel's end; the connection stays until the
// client closes the channel too (or the grace runs out).
void begin_closing(session& s, const std::string& words) {
  if (!words.empty()) send_text(s, words.data(), words.size());
  s.at = stage::closing;
  s.since = emu::clock_ms();
  end_when_out_of_time(s);
  end_channel_when_sent(s);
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
  std::string refusal;
  if (!ssh_line.take_channel(s, s.from, &refusal)) {
    begin_closing(s, refusal);
    return;
  }
  s.at = stage::on_channel;
  emu::set_window_size(s.user, s.columns, s.rows);
  work_waiting(&s);  // the log-on prompt
}

// Typed bytes from libssh's channel buffer while the serial channel takes
// them; what libssh still holds waits for the next turn.
void read_input(session& s) {
  s.held.hand_on(s.user);
  if (s.held.holding() || s.unread == 0) return;
  char buffer[read_chunk];
  const int n = ssh_channel_read_nonblocking(s.channel, buffer, sizeof buffer, 0);
  if (n == SSH_ERROR) {
    s.gone = true;
    return;
  }
  // Nothing read although some was left: libssh holds none after all.
  s.unread = n > 0 ? s.unread - std::min(s.unread, static_cast<size_t>(n)) : 0;
  if (n > 0) hand_typed(s, buffer, static_cast<size_t>(n));
  sodium_memzero(buffer, sizeof buffer);  // may have held a password
  if (!s.held.holding() && s.unread > 0) work_waiting(&s);
}

// libssh decrypts each packet into a buffer of its own, where the plaintext
// stays until the next packet overwrites it. A password pasted with its Enter
// is one packet, and a client that waits for the verdict sends nothing more.
// A new key exchange makes every client send its KEXINIT, which is longer
// than any line at the prompts and lands at the same place.
//
// libssh starts one as a packet goes or comes once the keys are older than
// the session's time limit, which is off (0) except for the moment of this
// call, around the one packet sent (an SSH "ignore", which the client drops).
// libssh dates the keys only when they are made under a limit; made under
// none, they count as old, and the exchange starts at once. Keys made during
// this call (an exchange that was under way) are dated, and the next call
// waits until they are older than the limit (renewal_spacing). An exchange
// that is under way when this is called covers the packet that asked for it:
// the client sends no data between its KEXINIT and its NEWKEYS, so that
// packet came before its KEXINIT.
void renew_keys(session& s) {
  s.renewal_wanted = false;
  uint32_t seconds = 1;
  ssh_options_set(s.ssh, SSH_OPTIONS_REKEY_TIME, &seconds);
  ssh_send_ignore(s.ssh, "");
  seconds = 0;
  ssh_options_set(s.ssh, SSH_OPTIONS_REKEY_TIME, &seconds);
  s.renewed = std::chrono::steady_clock::now();
}

void renewals_due(uv_timer_t*) {
  for (const auto& c : ssh_line.connections()) {
    const session& s = session_of(*c);
    if (s.on_thread == nullptr && s.renewal_wanted) ssh_line.work_waiting(*c);
  }
}

bool connection_lost(const session& s) {
  return (ssh_get_status(s.ssh) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
}

// --- On the exchange thread ---------------------------------------------------

short socket_wants(const session& s) { return POLLIN | (write_pending(s) ? POLLOUT : 0); }

// The set-up as far as the socket allows: the first key exchange, then
// authentication, the channel and its requests, until the shell is asked
// for (or a renewal is wanted, which the loop begins).
bool setup_step(void* context, short* wants) {
  auto* s = static_cast<session*>(context);
  if (!s->exchange_ok) {
    const int rc = ssh_handle_key_exchange(s->ssh);
    *wants = socket_wants(*s);
    if (rc == SSH_AGAIN) return false;
    s->exchange_ok = rc == SSH_OK && ssh_event_add_session(s->event, s->ssh) == SSH_OK;
    if (!s->exchange_ok) {
      s->lost_on_thread = true;
      return true;
    }
  }
  if (ssh_event_dopoll(s->event, 0) == SSH_ERROR || connection_lost(*s)) {
    s->lost_on_thread = true;
    return true;
  }
  *wants = socket_wants(*s);
  return s->lost_on_thread || s->wants_shell || (s->renewal_wanted && s->authenticated);
}

// A renewal: its KEXINIT, then the client's packets until three more came
// in: its KEXINIT, its key share, whose answer (a key share, the secret and
// the host key's signature) is the costly part, and its NEWKEYS. Lines
// typed before the client's KEXINIT count too: the session then goes back
// sooner, and the loop does the rest.
bool renewal_step(void* context, short* wants) {
  auto* s = static_cast<session*>(context);
  if (!s->renewal_begun) {
    s->renewal_begun = true;
    s->renewal_from = s->received.in_packets;
    renew_keys(*s);
  } else if (ssh_event_dopoll(s->event, 0) == SSH_ERROR || connection_lost(*s)) {
    s->lost_on_thread = true;
    return true;
  }
  *wants = socket_wants(*s);
  return s->lost_on_thread || s->received.in_packets >= s->renewal_from + 3;
}

// --- Back on the loop -------------------------------------------------------------

// What the thread did and the session's callbacks noted there.
void catch_up_after_thread(session& s) {
  if (s.lost_on_thread) s.gone = true;
  if (s.exchange_ok && s.at == stage::key_exchange) s.at = stage::setting_up;
  if (s.window_changed && s.user >= 0) emu::set_window_size(s.user, s.columns, s.rows);
  s.window_changed = false;
}

void given_back(void* context) {
  auto* s = static_cast<session*>(context);
  s->on_thread = nullptr;
  catch_up_after_thread(*s);
  ssh_line.work_waiting(*s);  // its watch, stopped meanwhile, with it
}

// The session back from the thread before its work there was done (the loop
// is to close it, or tell it of the shutdown); a renewal goes on here.
void take_back(session& s) {
  if (s.on_thread == nullptr) return;
  emu::take_back_from_exchange_thread(s.on_thread);
  s.on_thread = nullptr;
  catch_up_after_thread(s);
}

// Renews the keys on the exchange thread, or here when it cannot take the
// session.
void begin_renewal(session& s) {
  s.renewal_wanted = false;
  s.renewal_begun = false;
  if (!emu::hand_to_exchange_thread(s.watched_fd, renewal_step, &s, renewal_on_thread_limit,
                                    &s.on_thread))
    renew_keys(s);
}

// Renews the keys now, or wakes the session when the last renewal is old
// enough.
void renew_keys_when_due(session& s) {
  const auto wait = s.renewed + renewal_spacing - std::chrono::steady_clock::now();
  if (wait <= wait.zero()) {
    begin_renewal(s);
    return;
  }
  if (!renewal_timer_made) {
    renewal_timer_made = true;
    uv_timer_init(emu::host_loop(), &renewal_timer);
  }
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  if (uv_is_active(reinterpret_cast<uv_handle_t*>(&renewal_timer)) &&
      uv_timer_get_due_in(&renewal_timer) <= static_cast<uint64_t>(ms))
    return;
  uv_timer_start(&renewal_timer, renewals_due, static_cast<uint64_t>(ms), 0);
}

// The host's hang-up: the channel's end once everything was sent, or when
// the grace is up.
void follow_hangup(session& s) {
  if (!ssh_line.hangup_done(s, s.out.empty() && !write_pending(s))) return;
  ssh_line.give_back_channel(s);
  begin_closing(s, "");
}

void serve_caller(session& s) {
  read_input(s);
  if (!s.gone) pull_output(s);
  if (s.gone) return;
  if (emu::hangup_requested(s.user)) follow_hangup(s);
}

// The first key exchange: handed to the exchange thread with the rest of
// the set-up, or done here as far as the socket allows when the thread
// cannot take it. True once the keys are agreed.
bool finish_key_exchange(session& s) {
  if (emu::hand_to_exchange_thread(s.watched_fd, setup_step, &s, {}, &s.on_thread)) return false;
  const int rc = ssh_handle_key_exchange(s.ssh);
  if (rc == SSH_AGAIN) return false;
  if (rc != SSH_OK || ssh_event_add_session(s.event, s.ssh) != SSH_OK) {
    s.gone = true;
    return false;
  }
  s.at = stage::setting_up;
  return true;
}

// One turn of the session: libssh reads and writes what the socket allows
// and runs the callbacks, then the caller's bytes go both ways.
void serve_session(session& s) {
  if (s.on_thread != nullptr) return;  // served when given back
  if (out_of_time(s)) s.gone = true;
  if (s.gone) return;
  if (s.at == stage::key_exchange && !finish_key_exchange(s)) return;
  s.output_pulled_soon = s.at == stage::on_channel;
  if (ssh_event_dopoll(s.event, 0) == SSH_ERROR || connection_lost(s)) s.gone = true;
  if (!s.gone && s.renewal_wanted && s.authenticated && s.at != stage::closing)
    renew_keys_when_due(s);
  if (s.on_thread != nullptr) return;
  if (!s.gone && s.wants_shell) take_channel(s);
  if (!s.gone && s.at == stage::on_channel) serve_caller(s);
  s.output_pulled_soon = false;
  if (!s.gone && s.at == stage::closing) {
    flush_output(s);
    end_channel_when_sent(s);
  }
}

void ssh_transport::ready(emu::transport::connection& c, int status, int) {
  if (status < 0) c.gone = true;
  serve_session(session_of(c));
}

// Typing handed on, a caller gone or a channel taken or given back gives
// the host something to do.
bool ssh_transport::serve(emu::transport::connection& c) {
  session& s = session_of(c);
  const bool was_holding = s.held.holding();
  const int16_t user = s.user;
  s.typed = false;
  serve_session(s);
  return was_holding || s.typed || s.gone || s.user != user;
}

// Read whenever the socket has bytes (libssh needs them, whatever the
// channel's room: the SSH window holds the caller back), write while libssh
// holds some unsent.
int ssh_transport::wanted_events(const emu::transport::connection& c) const {
  if (session_of(c).on_thread != nullptr) return 0;
  return UV_READABLE | (write_pending(session_of(c)) ? UV_WRITABLE : 0);
}

// A serve under way that has yet to pull the output takes it, and looks at
// the hang-up after: the session needs no serve of its own for it. (Its
// socket's callback, which reads a line and so makes its echo, serves it
// that way.)
void ssh_transport::output_waiting(emu::transport::connection& c) {
  if (!session_of(c).output_pulled_soon) work_waiting(c);
}

void ssh_transport::close(emu::transport::connection& c) {
  session& s = session_of(c);
  take_back(s);
  if (s.at != stage::key_exchange) ssh_event_remove_session(s.event, s.ssh);
  ssh_event_free(s.event);
  s.event = nullptr;
  ssh_disconnect(s.ssh);
  ssh_free(s.ssh);  // frees the channel with it
  s.ssh = nullptr;
}

// The notice goes to callers on a channel, whose channels then close; the
// clients are served until they answer the close, so that they show it.
void ssh_transport::begin_notice(emu::transport::connection& c, const std::string& line) {
  session& s = session_of(c);
  take_back(s);
  if (s.at == stage::on_channel) begin_closing(s, line);
}

short ssh_transport::send_notice(emu::transport::connection& c) {
  session& s = session_of(c);
  take_back(s);
  if (s.at != stage::closing) return 0;
  serve_session(s);
  if (s.gone) return 0;
  return static_cast<short>(POLLIN | (write_pending(s) ? POLLOUT : 0));
}

// Sessions not on a channel yet; with an address, only those from it.
size_t sessions_setting_up(const std::string* from = nullptr) {
  const auto& all = ssh_line.connections();
  return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const auto& c) {
    const session& s = session_of(*c);
    return setting_up(s) && (from == nullptr || s.from == *from);
  }));
}

// Whether a new connection from `from` would pass a set-up limit: every
// session's, or its address's (the limit on callers logging on from one
// address), so that no one address can hold every set-up slot. The
// address's refusal is audited as the same limit's at log-on is.
bool set_up_crowded(const std::string& from) {
  if (sessions_setting_up() >= emu::ssh_setup_limit) return true;
  if (!emu::over_address_limit(from, sessions_setting_up(&from))) return false;
  emu::audit_crowd_refused("SSH", from);
  return true;
}

bool make_bind(std::string* error) {
  ssh_key key = emu::load_or_make_host_key(emu::ssh_host_key_file, error);
  if (key == nullptr) return false;
  fingerprint = emu::key_fingerprint(key);
  key_warning = emu::host_key_warning(key, emu::ssh_host_key_file);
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
  return true;  // the bind owns the key now
}

}  // namespace

namespace emu {

bool start_ssh(const std::string& address, uint16_t port, std::string* error) {
  if (ssh_line.listening() || ssh_binding != nullptr) stop_ssh();
  ssh_init();
  if (!make_bind(error)) return false;
  if (!start_exchange_thread(given_back, error) || !ssh_line.listen(address, port, error)) {
    stop_ssh();
    return false;
  }
  return true;
}

bool adopt_ssh_caller(int fd) {
  const std::string from = net::peer_address(fd);
  if (ssh_binding == nullptr || set_up_crowded(from)) {
    net::close_socket(fd);
    return false;
  }
  auto s = std::make_unique<session>();
  s->since = clock_ms();
  s->from = from;
  const int watched_fd = ::dup(fd);
  s->ssh = ssh_new();
  s->event = ssh_event_new();
  if (watched_fd < 0 || s->ssh == nullptr || s->event == nullptr) {
    net::close_socket(watched_fd);
    net::close_socket(fd);
    return false;
  }
  auto* const adopted = static_cast<session*>(ssh_line.add(std::move(s), watched_fd));
  if (adopted == nullptr) {
    net::close_socket(fd);
    return false;
  }
  // From here on the watch is initialised: a failure goes through finish().
  // libssh owns the socket from here, on failure too (ssh_free closes it).
  if (ssh_bind_accept_fd(ssh_binding, adopted->ssh, fd) != SSH_OK) {
    adopted->gone = true;
    ssh_line.finish(*adopted);
    return false;
  }
  ssh_set_blocking(adopted->ssh, 0);
  ssh_set_counters(adopted->ssh, nullptr, &adopted->received);
  ssh_set_auth_methods(adopted->ssh, SSH_AUTH_METHOD_NONE | SSH_AUTH_METHOD_INTERACTIVE);
  adopted->server_callbacks.userdata = adopted;
  adopted->server_callbacks.auth_none_function = accept_none;
  adopted->server_callbacks.channel_open_request_session_function = open_session_channel;
  ssh_callbacks_init(&adopted->server_callbacks);
  ssh_set_server_callbacks(adopted->ssh, &adopted->server_callbacks);
  ssh_set_message_callback(adopted->ssh, answer_message, adopted);
  ssh_line.settle(*adopted);
  work_waiting(adopted);  // the server's banner goes first
  end_when_out_of_time(*adopted);
  return true;
}

uint16_t ssh_port() { return ssh_line.port(); }

const std::string& ssh_fingerprint() { return fingerprint; }

const std::string& ssh_host_key_warning() { return key_warning; }

size_t ssh_sessions() { return ssh_line.connections().size(); }

void stop_ssh(const std::string& notice) {
  ssh_line.stop(notice);
  stop_exchange_thread();
  if (ssh_binding != nullptr) ssh_bind_free(ssh_binding);
  ssh_binding = nullptr;
  fingerprint.clear();
  key_warning.clear();
}

}  // namespace emu
