#include "emulator/link/socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace net {

namespace {
// Small enough that a caller who stops reading fills it soon and the host's
// own bounded buffer takes over.
constexpr int send_buffer_bytes = 16 * 1024;
}  // namespace

bool is_loopback(const std::string& address) {
  in_addr a{};
  return inet_pton(AF_INET, address.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

bool parse_endpoint(const std::string& text, std::string* address, uint16_t* port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 >= text.size() || text.size() - colon > 6)
    return false;
  const std::string host = text.substr(0, colon), digits = text.substr(colon + 1);
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  const long number = std::strtol(digits.c_str(), nullptr, 10);
  in_addr a{};
  if (number > 65535 || inet_pton(AF_INET, host.c_str(), &a) != 1) return false;
  *address = host;
  *port = static_cast<uint16_t>(number);
  return true;
}

int listen_tcp(const std::string& address, uint16_t port, std::string* error) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
    *error = "not an IPv4 address: " + address;
    return -1;
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 128) != 0) {
    *error = address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

uint16_t local_port(int fd) {
  sockaddr_in a{};
  socklen_t size = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) return 0;
  return ntohs(a.sin_port);
}

int accept_connection(int listener) {
  const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return -1;
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer_bytes, sizeof send_buffer_bytes);
  return fd;
}

ssize_t read_some(int fd, char* into, size_t size) {
  for (;;) {
    const ssize_t n = ::recv(fd, into, size, 0);
    if (n > 0) return n;
    if (n == 0) return closed;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? would_block : failed;
  }
}

ssize_t write_some(int fd, const char* bytes, size_t count) {
  for (;;) {
    const ssize_t n = ::send(fd, bytes, count, MSG_NOSIGNAL);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : failed;
  }
}

std::string peer_address(int fd) {
  sockaddr_in a{};
  socklen_t size = sizeof a;
  char text[INET_ADDRSTRLEN];
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0 || a.sin_family != AF_INET ||
      inet_ntop(AF_INET, &a.sin_addr, text, sizeof text) == nullptr)
    return "";
  return text;
}

bool wait_writable(int fd, int timeout_ms) {
  struct pollfd ready = {fd, POLLOUT, 0};
  return ::poll(&ready, 1, timeout_ms) > 0 && (ready.revents & POLLOUT) != 0;
}

void end_sending(int fd) {
  ::shutdown(fd, SHUT_WR);
  char unread[4096];
  while (::recv(fd, unread, sizeof unread, MSG_DONTWAIT) > 0) {
  }
  explicit_bzero(unread, sizeof unread);  // it may have been a password
}

void close_socket(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace net
