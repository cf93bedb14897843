// The telnet line. The server echoes (WILL ECHO), suppresses go-ahead, sends
// code page 437 bytes as binary (WILL BINARY) and asks for the window size
// (DO NAWS); libtelnet refuses every other option. Everything runs on the
// host's loop: each socket is watched by a libuv poll handle, and a turn
// visits only the connections that are ready or have work waiting.
#include "emulator/telnet/telnet_server.h"

#include <libtelnet.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "emulator/control.h"
#include "emulator/host_loop.h"
#include "emulator/link/caller_link.h"
#include "emulator/link/work_list.h"
#include "emulator/serial_control.h"
#include "emulator/telnet/socket.h"

namespace {

constexpr size_t read_chunk = 4096;
// libtelnet answers every negotiation a caller sends, and the answers wait
// with the output until the caller reads them. A caller who keeps
// negotiating and never reads would grow them without end, so past this
// much (far more than output from the channel ever leaves waiting) the
// caller's bytes stay unread in the socket until the answers are taken.
constexpr size_t unsent_limit = 64 * 1024;
static_assert(read_chunk <= emu::held_input::capacity, "what one read types can be held");

const telnet_telopt_t options[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

// Finds the caller's first answer to the host's WILL ECHO in the bytes it
// sends. libtelnet takes a DONT to an option it offered without an event, so
// until the answer comes the bytes are looked at here too (commands, with
// doubled IACs and subnegotiations skipped, across reads).
class echo_answer_scan {
 public:
  enum answer { none, accepted, refused };
  answer feed(const unsigned char* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      const unsigned char b = bytes[i];
      switch (state_) {
        case in_data:
          state_ = b == TELNET_IAC ? after_iac : in_data;
          break;
        case after_iac:
          verb_ = b;
          state_ = b >= TELNET_WILL && b <= TELNET_DONT ? after_verb
                   : b == TELNET_SB                     ? in_sub
                                                        : in_data;
          break;
        case after_verb:
          state_ = in_data;
          if (b == TELNET_TELOPT_ECHO && verb_ == TELNET_DO) return accepted;
          if (b == TELNET_TELOPT_ECHO && verb_ == TELNET_DONT) return refused;
          break;
        case in_sub:
          state_ = b == TELNET_IAC ? in_sub_iac : in_sub;
          break;
        case in_sub_iac:
          state_ = b == TELNET_SE ? in_data : in_sub;
          break;
      }
    }
    return none;
  }

 private:
  enum { in_data, after_iac, after_verb, in_sub, in_sub_iac } state_ = in_data;
  unsigned char verb_ = 0;
};

struct connection : emu::work_list::entry {
  uv_poll_t watch;
  int events = 0;  // what the watch waits for now
  int fd = -1;
  int16_t user = -1;
  echo_answer_scan echo_scan;
  bool echo_answered = false;
  telnet_t* telnet = nullptr;
  std::string out;  // protocol bytes not yet taken by the socket
  // Typed bytes the channel had no room for yet; the socket is not read
  // meanwhile, so TCP holds the rest.
  emu::held_input held;
  bool gone = false;
  emu::hangup_watch hangup;
};

uv_poll_t listen_watch;
int listener = -1;
uint16_t port_listened = 0;
std::vector<std::unique_ptr<connection>> connections;
// Connections with output to send, held bytes to hand on or a hang-up to
// start (serve_listed).
bool serve_listed(emu::work_list::entry& listed);
emu::work_list with_work(serve_listed);
// Connections being hung up, which wait until their output is sent or their
// time is up: looked at when they have sent something, and when the clock
// reaches the end of a grace.
std::vector<connection*> hanging_up;

void on_event(telnet_t*, telnet_event_t* event, void* data) {
  auto* c = static_cast<connection*>(data);
  switch (event->type) {
    case TELNET_EV_DATA:
      // Nothing more from a caller being dropped, not even the rest of the
      // bytes read with the fault.
      if (!c->gone) c->held.type(c->user, event->data.buffer, event->data.size);
      break;
    case TELNET_EV_SEND:
      c->out.append(event->data.buffer, event->data.size);
      break;
    case TELNET_EV_DO:
    case TELNET_EV_DONT:
      // A client that takes the echo back, or refuses it once it had it.
      if (event->neg.telopt == TELNET_TELOPT_ECHO) {
        c->echo_answered = true;
        emu::set_client_echo(c->user, event->type == TELNET_EV_DONT);
      }
      break;
    case TELNET_EV_SUBNEGOTIATION:
      if (event->sub.telopt == TELNET_TELOPT_NAWS && event->sub.size == 4) {
        const auto* b = reinterpret_cast<const unsigned char*>(event->sub.buffer);
        emu::set_window_size(c->user, static_cast<uint16_t>(b[0] << 8 | b[1]),
                             static_cast<uint16_t>(b[2] << 8 | b[3]));
      }
      break;
    case TELNET_EV_COMPRESS:
      // The caller began compressing its stream (IAC SB COMPRESS2) though
      // the host never agreed to it; libtelnet would inflate everything
      // that follows. No client does that uninvited: the caller is dropped.
      if (event->compress.state != 0) c->gone = true;
      break;
    case TELNET_EV_ERROR:
      // A fatal protocol fault (out of memory, a broken compressed stream):
      // the parser's state cannot be trusted, so the call ends. libtelnet
      // 0.21 leaves error.errcode unset, so it is not read.
      c->gone = true;
      break;
    default:  // negotiation is answered by libtelnet; warnings are the peer's junk
      break;
  }
}

// Tells a caller who cannot have a channel why, in one line, and hangs up.
void refuse(int fd, const std::string& text) {
  net::write_some(fd, text.data(), text.size());
  net::end_sending(fd);
  net::close_socket(fd);
}

// Puts the notice after what each caller has on its way and sends it all,
// waiting for slow sockets until the grace time is up.
void tell_every_caller(const std::string& notice) {
  const std::string line = "\r\n" + notice + "\r\n";
  const auto deadline = std::chrono::steady_clock::now() + emu::notice_grace;
  for (const auto& c : connections) {
    if (c->gone) continue;
    telnet_send(c->telnet, line.data(), line.size());
    while (!c->out.empty()) {
      const ssize_t sent = net::write_some(c->fd, c->out.data(), c->out.size());
      if (sent < 0) break;
      c->out.erase(0, static_cast<size_t>(sent));
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (c->out.empty() || left.count() <= 0 ||
          !net::wait_writable(c->fd, static_cast<int>(left.count())))
        break;
    }
    net::end_sending(c->fd);
  }
}

void read_from(connection& c) {
  char buffer[read_chunk];
  const ssize_t n = net::read_some(c.fd, buffer, sizeof buffer);
  if (n == net::would_block) return;
  if (n <= 0) {
    c.gone = true;
    return;
  }
  if (!c.echo_answered) {
    const auto answer =
        c.echo_scan.feed(reinterpret_cast<unsigned char*>(buffer), static_cast<size_t>(n));
    if (answer != echo_answer_scan::none) c.echo_answered = true;
    // Before libtelnet hands on the typing that follows the answer.
    if (answer == echo_answer_scan::refused) emu::set_client_echo(c.user, true);
  }
  telnet_recv(c.telnet, buffer, static_cast<size_t>(n));
  sodium_memzero(buffer, sizeof buffer);  // may have held a password
}

// Sends what the socket takes: the protocol bytes waiting, topped up from
// the channel's output while everything so far went out.
void write_to(connection& c) {
  for (;;) {
    char buffer[read_chunk];
    while (c.out.size() < emu::output_backlog) {
      const size_t n = emu::take_output(c.user, buffer, sizeof buffer);
      if (n == 0) break;
      telnet_send(c.telnet, buffer, n);
    }
    if (c.out.empty()) return;
    const ssize_t sent = net::write_some(c.fd, c.out.data(), c.out.size());
    if (sent < 0) {
      c.gone = true;
      return;
    }
    c.out.erase(0, static_cast<size_t>(sent));
    if (!c.out.empty() || emu::output_pending(c.user) == 0) return;
  }
}

// Whether the host's hang-up is done: everything sent, or the time is up.
bool hangup_done(connection& c) { return c.hangup.done(c.user, c.out.empty()); }

void end_hangups_done();

void on_socket(uv_poll_t* watch, int status, int events);

// Watches the socket for what the connection can do next: read while the
// channel has room and the caller's answers are taken, write while
// something waits to be sent.
void update_watch(connection& c) {
  int events = 0;
  if (!c.held.holding() && c.out.size() < unsent_limit) events |= UV_READABLE;
  if (!c.out.empty()) events |= UV_WRITABLE;
  if (events == c.events) return;
  c.events = events;
  if (events == 0)
    uv_poll_stop(&c.watch);
  else
    uv_poll_start(&c.watch, events, on_socket);
}

void close_connection(connection& c) {
  telnet_free(c.telnet);
  uv_close(reinterpret_cast<uv_handle_t*>(&c.watch),
           [](uv_handle_t* handle) { delete static_cast<connection*>(handle->data); });
  // The watch no longer polls the socket once closed.
  net::close_socket(c.fd);
  // Lines typed before the caller went are still served: their output goes
  // nowhere now.
  emu::link_caller(c.user, {});
  emu::drop_carrier(c.user);
}

// Takes a connection that is gone off every list and closes it.
void finish(connection* c) {
  with_work.remove(*c);
  std::erase(hanging_up, c);
  const auto found = std::find_if(connections.begin(), connections.end(),
                                  [c](const auto& owned) { return owned.get() == c; });
  if (found == connections.end()) return;
  close_connection(*c);
  found->release();  // freed by the watch's close callback
  connections.erase(found);
}

// Starts the host's hang-up of the connection, or looks whether the one
// under way is done, after the connection sent what it could.
void follow_hangup(connection& c) {
  if (c.gone) return;
  if (c.hangup.started()) {
    if (hangup_done(c)) c.gone = true;
    return;
  }
  if (!emu::hangup_requested(c.user)) return;
  if (hangup_done(c)) {
    c.gone = true;
    return;
  }
  hanging_up.push_back(&c);
  emu::at_clock(c.hangup.grace_ends_ms(), end_hangups_done);
}

// The next turn of the connection: held bytes, output, a hang-up.
void serve(connection& c) {
  if (!c.gone) c.held.hand_on(c.user);
  if (!c.gone) write_to(c);
  follow_hangup(c);
  if (c.gone)
    finish(&c);
  else
    update_watch(c);
}

void on_socket(uv_poll_t* watch, int status, int events) {
  connection& c = *static_cast<connection*>(watch->data);
  if (status < 0) c.gone = true;
  if (!c.gone && (events & UV_READABLE) != 0) read_from(c);
  if (!c.gone && (events & UV_WRITABLE) != 0) {
    write_to(c);
    if (c.hangup.started()) follow_hangup(c);
  }
  if (c.gone)
    finish(&c);
  else
    update_watch(c);
}

// Serves a connection on the work list; typing handed on or a caller gone
// gives the host something to do.
bool serve_listed(emu::work_list::entry& listed) {
  auto& c = static_cast<connection&>(listed);
  const bool was_holding = c.held.holding();
  serve(c);  // a connection that ends is freed only by its close callback
  return was_holding || c.gone;
}

void work_waiting(void* context) { with_work.add(*static_cast<connection*>(context)); }

// The hang-ups whose grace is up (or that sent everything) end.
void end_hangups_done() {
  for (size_t i = 0; i < hanging_up.size();) {
    connection* c = hanging_up[i];
    if (!hangup_done(*c)) {
      ++i;
      continue;
    }
    c->gone = true;
    finish(c);  // takes it off the list
  }
}

// Called when the listener is readable: connections are waiting.
void take_callers(uv_poll_t*, int, int) {
  for (int i = 0; i < emu::accepts_per_turn; ++i) {
    const int fd = net::accept_connection(listener);
    if (fd < 0) return;
    emu::adopt_telnet_caller(fd);
  }
}

}  // namespace

namespace emu {

bool start_telnet(const std::string& address, uint16_t port, std::string* error) {
  if (listener >= 0) stop_telnet();
  listener = net::listen_tcp(address, port, error);
  if (listener < 0) return false;
  if (uv_poll_init(host_loop(), &listen_watch, listener) != 0) {
    *error = "cannot watch the telnet listener";
    net::close_socket(listener);
    listener = -1;
    return false;
  }
  uv_poll_start(&listen_watch, UV_READABLE, take_callers);
  port_listened = net::local_port(listener);
  return true;
}

int16_t adopt_telnet_caller(int fd) {
  const std::string from = net::peer_address(fd);
  if (crowd_from(from)) {
    refuse(fd, std::string(crowd_message) + "\r\n");
    return -1;
  }
  const int16_t user = attach_caller();
  if (user < 0) {
    refuse(fd, busy_refusal());
    return -1;
  }
  auto c = std::make_unique<connection>();
  c->fd = fd;
  c->user = user;
  note_caller_address(user, from);
  c->telnet = telnet_init(options, on_event, 0, c.get());
  if (c->telnet == nullptr || uv_poll_init(host_loop(), &c->watch, fd) != 0) {
    if (c->telnet != nullptr) telnet_free(c->telnet);
    net::close_socket(fd);
    drop_carrier(user);
    return -1;
  }
  c->watch.data = c.get();
  link_caller(user, {work_waiting, work_waiting, c.get()});
  telnet_negotiate(c->telnet, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(c->telnet, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(c->telnet, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(c->telnet, TELNET_DO, TELNET_TELOPT_NAWS);
  work_waiting(c.get());  // the negotiation and the log-on prompt
  connections.push_back(std::move(c));
  return user;
}

uint16_t telnet_port() { return listener < 0 ? 0 : port_listened; }

size_t telnet_connections() { return connections.size(); }

size_t telnet_largest_unsent() {
  size_t largest = 0;
  for (const auto& c : connections) largest = c->out.size() > largest ? c->out.size() : largest;
  return largest;
}

void stop_telnet(const std::string& notice) {
  if (!notice.empty()) tell_every_caller(notice);
  while (!connections.empty()) finish(connections.back().get());
  if (listener >= 0) {
    uv_close(reinterpret_cast<uv_handle_t*>(&listen_watch), nullptr);
    net::close_socket(listener);
  }
  listener = -1;
  port_listened = 0;
  close_handles();
}

}  // namespace emu
