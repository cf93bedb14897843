// The telnet line, an emu::transport. The server echoes (WILL ECHO),
// suppresses go-ahead, sends code page 437 bytes as binary (WILL BINARY) and
// asks for the window size (DO NAWS); libtelnet refuses every other option.
// Everything runs on the host's loop: each socket is watched by a libuv poll
// handle, and a turn visits only the connections that are ready or have work
// waiting.
#include "emulator/telnet/telnet_server.h"

#include <libtelnet.h>
#include <poll.h>
#include <sodium.h>

#include <algorithm>
#include <memory>
#include <string>

#include "emulator/control.h"
#include "emulator/host_loop.h"
#include "emulator/link/caller_link.h"
#include "emulator/link/socket.h"
#include "emulator/link/transport.h"
#include "emulator/serial_control.h"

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

struct telnet_connection : emu::transport::connection {
  ~telnet_connection() override {
    if (telnet != nullptr) telnet_free(telnet);
  }
  echo_answer_scan echo_scan;
  bool echo_answered = false;
  telnet_t* telnet = nullptr;
  std::string out;  // protocol bytes not yet taken by the socket
  // Typed bytes the channel had no room for yet; the socket is not read
  // meanwhile, so TCP holds the rest.
  emu::held_input held;
};

class telnet_transport final : public emu::transport {
 public:
  telnet_transport() : transport("telnet") {}

 private:
  void take(int fd) override { emu::adopt_telnet_caller(fd); }
  void ready(emu::transport::connection& c, int status, int events) override;
  bool serve(emu::transport::connection& c) override;
  int wanted_events(const emu::transport::connection& c) const override;
  void close(emu::transport::connection& c) override;
  void begin_notice(emu::transport::connection& c, const std::string& line) override;
  short send_notice(emu::transport::connection& c) override;
};
telnet_transport telnet_line;

telnet_connection& telnet_of(emu::transport::connection& c) {
  return static_cast<telnet_connection&>(c);
}

void on_event(telnet_t*, telnet_event_t* event, void* data) {
  auto* c = static_cast<telnet_connection*>(data);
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

void read_from(telnet_connection& c) {
  char buffer[read_chunk];
  const ssize_t n = net::read_some(c.watched_fd, buffer, sizeof buffer);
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

// Sends what the socket takes of the protocol bytes waiting; false when the
// socket failed.
bool send_waiting(telnet_connection& c) {
  const ssize_t sent = net::write_some(c.watched_fd, c.out.data(), c.out.size());
  if (sent < 0) return false;
  c.out.erase(0, static_cast<size_t>(sent));
  return true;
}

// Sends what the socket takes: the protocol bytes waiting, topped up from
// the channel's output while everything so far went out.
void write_to(telnet_connection& c) {
  for (;;) {
    char buffer[read_chunk];
    while (c.out.size() < emu::output_backlog) {
      const size_t n = emu::take_output(c.user, buffer, sizeof buffer);
      if (n == 0) break;
      telnet_send(c.telnet, buffer, n);
    }
    if (c.out.empty()) return;
    if (!send_waiting(c)) {
      c.gone = true;
      return;
    }
    if (!c.out.empty() || emu::output_pending(c.user) == 0) return;
  }
}

// Starts the host's hang-up of the connection, or looks whether the one
// under way is done, after the connection sent what it could.
void follow_hangup(telnet_connection& c) {
  if (c.gone || !emu::hangup_requested(c.user)) return;
  if (telnet_line.hangup_done(c, c.out.empty())) c.gone = true;
}

void telnet_transport::ready(emu::transport::connection& link, int status, int events) {
  telnet_connection& c = telnet_of(link);
  if (status < 0) c.gone = true;
  if (!c.gone && (events & UV_READABLE) != 0) read_from(c);
  if (!c.gone && (events & UV_WRITABLE) != 0) {
    write_to(c);
    if (c.hangup.started()) follow_hangup(c);
  }
}

// The next turn of the connection: held bytes, output, a hang-up. Typing
// handed on or a caller gone gives the host something to do.
bool telnet_transport::serve(emu::transport::connection& link) {
  telnet_connection& c = telnet_of(link);
  const bool was_holding = c.held.holding();
  if (!c.gone) c.held.hand_on(c.user);
  if (!c.gone) write_to(c);
  follow_hangup(c);
  return was_holding || c.gone;
}

// Read while the channel has room and the caller's answers are taken, write
// while something waits to be sent.
int telnet_transport::wanted_events(const emu::transport::connection& link) const {
  const auto& c = static_cast<const telnet_connection&>(link);
  int events = 0;
  if (!c.held.holding() && c.out.size() < unsent_limit) events |= UV_READABLE;
  if (!c.out.empty()) events |= UV_WRITABLE;
  return events;
}

// The end goes after everything sent, and what the caller sent unread is
// thrown away, so the close does not reset the connection and lose the rest.
void telnet_transport::close(emu::transport::connection& c) { net::end_sending(c.watched_fd); }

void telnet_transport::begin_notice(emu::transport::connection& link, const std::string& line) {
  telnet_send(telnet_of(link).telnet, line.data(), line.size());
}

short telnet_transport::send_notice(emu::transport::connection& link) {
  telnet_connection& c = telnet_of(link);
  if (c.out.empty() || !send_waiting(c)) return 0;
  return c.out.empty() ? 0 : POLLOUT;
}

}  // namespace

namespace emu {

bool start_telnet(const std::string& address, uint16_t port, std::string* error) {
  if (telnet_line.listening()) stop_telnet();
  return telnet_line.listen(address, port, error);
}

int16_t adopt_telnet_caller(int fd) {
  auto owned = std::make_unique<telnet_connection>();
  std::string refusal;
  if (!telnet_line.take_channel(*owned, net::peer_address(fd), &refusal)) {
    refuse(fd, refusal);
    return -1;
  }
  owned->telnet = telnet_init(options, on_event, 0, owned.get());
  const bool made = owned->telnet != nullptr;
  auto* c = static_cast<telnet_connection*>(telnet_line.add(std::move(owned), fd));
  if (c == nullptr) return -1;
  if (!made) {
    c->gone = true;
    telnet_line.finish(*c);
    return -1;
  }
  telnet_negotiate(c->telnet, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(c->telnet, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(c->telnet, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(c->telnet, TELNET_DO, TELNET_TELOPT_NAWS);
  telnet_line.work_waiting(*c);  // the negotiation and the log-on prompt
  return c->user;
}

uint16_t telnet_port() { return telnet_line.port(); }

size_t telnet_connections() { return telnet_line.connections().size(); }

size_t telnet_largest_unsent() {
  size_t largest = 0;
  for (const auto& link : telnet_line.connections())
    largest = std::max(largest, telnet_of(*link).out.size());
  return largest;
}

void stop_telnet(const std::string& notice) { telnet_line.stop(notice); }

}  // namespace emu
