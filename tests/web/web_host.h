// A bbs-host of the web tests' own: headless, its console commands written
// to its standard input, its telnet line and web console on free loopback
// ports; and plain HTTP and WebSocket exchanges with it over real sockets.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/console_socket/protocol.h"

namespace test {

class web_host {
 public:
  ~web_host();
  // Starts the host on `dir` (made by the test) with `arguments` after the
  // ports, its web console on `web_endpoint`, and waits for its web console's URL and the module's
  // start. False and why when either does not come.
  bool start(const std::string& dir, const std::vector<std::string>& arguments, std::string* error,
             const std::string& web_endpoint = "127.0.0.1:0");
  // One headless console command ("ALT-V", "snapshot FILE").
  void command(const std::string& line);
  // A snapshot of the console, taken by the headless console: its cells.
  std::string snapshot(const std::string& name);
  // Shuts it down in order; its wait status.
  int stop();
  // The whole audit trail it echoed so far.
  std::string audit() const;

  int port = 0;
  std::string token, url, dir;

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

// `request` (a whole HTTP/1.1 request) sent on a new connection; the reply
// read until the host closes it or `Content-Length` bytes of body came.
std::string http_exchange(int port, const std::string& request);
// The status code of a reply, 0 for none.
int status_of(const std::string& reply);
// The session cookie ("vantor_session=...") the token gets; "" when refused.
std::string session_cookie(int port, const std::string& token);

// A WebSocket handshake on a new connection (blocking socket): the socket
// and the status the host answered (101 when taken); the socket is closed
// and -1 unless it was.
struct websocket {
  int fd = -1;
  int status = 0;
};
// A receive buffer of `receive_buffer` bytes when given (0: the kernel's).
websocket open_websocket(int port, const std::string& cookie, const std::string& origin,
                         int receive_buffer = 0);
// A masked client frame (opcode 2 binary, 1 text).
std::string client_frame(int opcode, const std::string& payload);
// The payload of the next message the host sends; false when the socket is
// closed first (or the wait's budget ends), or, without `wait`, when no
// whole message has come yet.
bool read_message(int fd, std::string* payload, int* opcode = nullptr, bool wait = true);

// An attached console on the host's console socket in `dir`: the latest
// screen it was sent, and keys it presses.
class attached_console {
 public:
  explicit attached_console(const std::string& dir);
  ~attached_console();
  const std::string& screen();
  void press(uint16_t key);

 private:
  int fd_ = -1;
  console_link::reader in_{console_link::sender::host};
  std::string cells_;
};

}  // namespace test
