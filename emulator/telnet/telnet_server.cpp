// The telnet line. The server echoes (WILL ECHO), suppresses go-ahead, sends
// code page 437 bytes as binary (WILL BINARY) and asks for the window size
// (DO NAWS); libtelnet refuses every other option. Everything runs in the
// host's one loop: non-blocking sockets, polled with a zero timeout.
#include "emulator/telnet/telnet_server.h"

#include <libtelnet.h>
#include <sodium.h>

#include <memory>
#include <string>
#include <vector>

#include "emulator/control.h"
#include "emulator/link/caller_link.h"
#include "emulator/serial_control.h"
#include "emulator/telnet/socket.h"

namespace {

constexpr size_t read_chunk = 4096;
constexpr size_t socket_backlog = 8 * 1024;  // pulled from the channel's buffer at most
// libtelnet answers every negotiation a caller sends, and the answers wait
// with the output until the caller reads them. A caller who keeps
// negotiating and never reads would grow them without end, so past this
// much (far more than output from the channel ever leaves waiting) the
// caller's bytes stay unread in the socket until the answers are taken.
constexpr size_t unsent_limit = 64 * 1024;
constexpr int accepts_per_turn = 32;

const telnet_telopt_t options[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

struct connection {
  int fd = -1;
  int16_t user = -1;
  telnet_t* telnet = nullptr;
  std::string out;  // protocol bytes not yet taken by the socket
  bool gone = false;
  emu::hangup_watch hangup;
};

int listener = -1;
uint16_t port_listened = 0;
bool poller_added = false;
std::vector<std::unique_ptr<connection>> connections;

void on_event(telnet_t*, telnet_event_t* event, void* data) {
  auto* c = static_cast<connection*>(data);
  switch (event->type) {
    case TELNET_EV_DATA:
      // Nothing more from a caller being dropped, not even the rest of the
      // bytes read with the fault.
      if (!c->gone) emu::receive_bytes(c->user, event->data.buffer, event->data.size);
      break;
    case TELNET_EV_SEND:
      c->out.append(event->data.buffer, event->data.size);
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

void refuse_busy(int fd) {
  const std::string text = emu::busy_refusal();
  net::write_some(fd, text.data(), text.size());
  net::close_socket(fd);
}

// Called when the listener is readable: connections are waiting.
void take_callers() {
  for (int i = 0; i < accepts_per_turn; ++i) {
    const int fd = net::accept_connection(listener);
    if (fd < 0) return;
    emu::adopt_telnet_caller(fd);
  }
}

bool reading_paused(const connection& c) { return c.out.size() >= unsent_limit; }

void read_from(connection& c) {
  char buffer[read_chunk];
  const ssize_t n = net::read_some(c.fd, buffer, sizeof buffer);
  if (n == net::would_block) return;
  if (n <= 0) {
    c.gone = true;
    return;
  }
  telnet_recv(c.telnet, buffer, static_cast<size_t>(n));
  sodium_memzero(buffer, sizeof buffer);  // may have held a password
}

void write_to(connection& c) {
  emu::forward_output(
      c.user, socket_backlog, [&](const char* bytes, size_t n) { telnet_send(c.telnet, bytes, n); },
      [&] { return c.out.size(); });
  if (c.out.empty()) return;
  const ssize_t sent = net::write_some(c.fd, c.out.data(), c.out.size());
  if (sent < 0) {
    c.gone = true;
    return;
  }
  c.out.erase(0, static_cast<size_t>(sent));
}

void watch_hangup(connection& c) {
  if (c.hangup.due(c.user, c.out.empty())) c.gone = true;
}

void close_connection(connection& c) {
  telnet_free(c.telnet);
  net::close_socket(c.fd);
  emu::drop_carrier(c.user);
}

void serve_telnet() {
  // One poll a turn, never waiting: the callers with bytes to read, and
  // whether anyone is connecting.
  net::poll_set set;
  const size_t listener_at =
      listener >= 0 ? set.add(listener, true, false) : net::poll_set::capacity;
  const size_t first_connection = set.count;
  for (const auto& c : connections) set.add(c->fd, true, false);
  net::poll_sockets(&set, 0);
  // Callers taken now are past the polled ones: read from on the next turn.
  if (set.is_ready(listener_at)) take_callers();
  for (size_t i = 0; i < connections.size(); ++i) {
    connection& c = *connections[i];
    if (set.is_ready(first_connection + i) && !reading_paused(c)) read_from(c);
    if (!c.gone) write_to(c);
    if (!c.gone) watch_hangup(c);
  }
  for (size_t i = 0; i < connections.size();) {
    if (!connections[i]->gone) {
      ++i;
      continue;
    }
    close_connection(*connections[i]);
    connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void ensure_poller() {
  if (poller_added) return;
  poller_added = true;
  emu::add_poller(serve_telnet);
}

}  // namespace

namespace emu {

bool start_telnet(const std::string& address, uint16_t port, std::string* error) {
  if (listener >= 0) stop_telnet();
  listener = net::listen_tcp(address, port, error);
  if (listener < 0) return false;
  port_listened = net::local_port(listener);
  ensure_poller();
  return true;
}

int16_t adopt_telnet_caller(int fd) {
  const int16_t user = attach_caller();
  if (user < 0) {
    refuse_busy(fd);
    return -1;
  }
  auto c = std::make_unique<connection>();
  c->fd = fd;
  c->user = user;
  c->telnet = telnet_init(options, on_event, 0, c.get());
  if (c->telnet == nullptr) {
    net::close_socket(fd);
    drop_carrier(user);
    return -1;
  }
  telnet_negotiate(c->telnet, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(c->telnet, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(c->telnet, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(c->telnet, TELNET_DO, TELNET_TELOPT_NAWS);
  connections.push_back(std::move(c));
  ensure_poller();
  return user;
}

uint16_t telnet_port() { return listener < 0 ? 0 : port_listened; }

size_t telnet_connections() { return connections.size(); }

size_t telnet_largest_unsent() {
  size_t largest = 0;
  for (const auto& c : connections) largest = c->out.size() > largest ? c->out.size() : largest;
  return largest;
}

void stop_telnet() {
  for (auto& c : connections) close_connection(*c);
  connections.clear();
  net::close_socket(listener);
  listener = -1;
  port_listened = 0;
}

void add_telnet_waits(net::poll_set* set, int* timeout_ms) {
  if (listener >= 0) set->add(listener, true, false);
  for (const auto& c : connections) {
    // More to pull from the channel while the socket has room: no waiting.
    if (c->out.empty() && output_pending(c->user) > 0) *timeout_ms = 0;
    set->add(c->fd, !reading_paused(*c), !c->out.empty());
  }
}

}  // namespace emu
