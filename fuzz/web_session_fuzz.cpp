// What a browser's web session sends, through the host's real web console
// on loopback. The first byte picks the way in: the bytes as a whole HTTP
// request of their own; or, past a good handshake (the session's cookie and
// the page's origin), as raw WebSocket bytes; or as WebSocket messages, each
// an opcode byte, a length byte and the payload, framed and masked as a
// browser frames them. However they go, the host serves on, never holds more
// than this one session, and lets it go once the connection ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "emulator/control.h"
#include "emulator/web/web_server.h"
#include "fuzz/fuzz_directory.h"

namespace {

constexpr char token[] = "0123456789abcdef0123456789abcdef";
int port = 0;
std::string cookie;

void fail(const char* what) {
  std::fprintf(stderr, "web session fuzz: %s\n", what);
  std::abort();
}

int connect_web() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS)
    fail("the web console does not answer");
  return fd;
}

// Turns of the host's loop while the host has something to say, until it
// closed the connection or has gone quiet; what it said.
std::string serve(int fd, int turns = 400) {
  std::string said;
  for (int i = 0, quiet = 0; i < turns && quiet < 5; ++i) {
    emu::poll();
    char chunk[8192];
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got == 0) break;
    if (got > 0) said.append(chunk, static_cast<size_t>(got));
    pollfd watch{fd, POLLIN, 0};
    quiet = got < 0 && ::poll(&watch, 1, 1) == 0 ? quiet + 1 : 0;
  }
  return said;
}

void send_all(int fd, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n > 0) {
      at += static_cast<size_t>(n);
    } else {
      if (n < 0 && errno != EAGAIN) return;
      emu::poll();
    }
  }
}

std::string framed(const uint8_t* data, size_t size) {
  std::string out;
  for (size_t at = 0; at + 2 <= size;) {
    const uint8_t opcode = data[at], length = data[at + 1];
    at += 2;
    const size_t count = std::min<size_t>(length, size - at);
    out.push_back(static_cast<char>(opcode));  // FIN and the opcode, as the input says
    out.push_back(static_cast<char>(0x80 | (count < 126 ? count : 126)));
    if (count >= 126) {
      out.push_back(0);
      out.push_back(static_cast<char>(count));
    }
    out += std::string("\x11\x22\x33\x44", 4);
    for (size_t i = 0; i < count; ++i)
      out.push_back(static_cast<char>(data[at + i] ^ "\x11\x22\x33\x44"[i % 4]));
    at += count;
  }
  return out;
}

void start() {
  fuzz::working_directory();
  web::web_settings settings;
  settings.address = "127.0.0.1";
  settings.token = token;
  std::string error;
  if (!web::start_web(settings, &error)) fail(error.c_str());
  port = web::web_port();
  const int fd = connect_web();
  send_all(fd, std::string("POST /session HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ") +
                   token + "\r\nContent-Length: 0\r\n\r\n");
  const std::string reply = serve(fd);
  ::close(fd);
  const size_t at = reply.find("vantor_session=");
  if (at == std::string::npos) fail("the token gets no session");
  cookie = reply.substr(at, reply.find(';', at) - at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = (start(), true);
  (void)started;
  if (size == 0) return 0;
  const int fd = connect_web();
  const int way = data[0] % 3;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (way == 0) {
    send_all(fd, rest);
  } else {
    const std::string host = "127.0.0.1:" + std::to_string(port);
    send_all(fd, "GET /console HTTP/1.1\r\nHost: " + host +
                     "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                     "Origin: http://" +
                     host + "\r\nCookie: " + cookie + "\r\n\r\n");
    serve(fd, 20);
    send_all(fd, way == 1 ? rest : framed(data + 1, size - 1));
  }
  serve(fd);
  if (web::web_sessions() > 1) fail("more web sessions than connections");
  ::close(fd);
  serve(fd, 20);
  for (int i = 0; i < 100 && web::web_sessions() != 0; ++i) emu::poll();
  if (web::web_sessions() != 0) fail("a session whose connection ended is still open");
  return 0;
}
