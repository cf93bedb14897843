// vantor-echo-floor: the least a line server can do, as the floor the host's
// cost per line is measured against. One thread, epoll, non-blocking sockets:
// each line a connection sends (up to its LF) is echoed to it and, with
// --fanout K, copied to the K others of its group (connections in order of
// arrival, K + 1 to a group, as the load tool's teleconference groups).
// Nothing is parsed, logged or kept beyond what a slow reader has not taken.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct connection {
  int fd = -1;
  std::string in, out;  // a line not yet ended; bytes the socket has not taken
};

volatile std::sig_atomic_t stop_requested = 0;
std::vector<connection> connections;  // by order of arrival
int epoll_fd = -1;

constexpr uint32_t listener_key = UINT32_MAX;

// The connection's index (or listener_key) is what epoll hands back.
void watch(int fd, uint32_t key, uint32_t events, bool added) {
  epoll_event e{};
  e.events = events;
  e.data.u32 = key;
  epoll_ctl(epoll_fd, added ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &e);
}

uint32_t key_of(const connection& c) { return static_cast<uint32_t>(&c - connections.data()); }

void send_to(connection& c, const char* bytes, size_t size) {
  if (c.fd < 0) return;
  if (c.out.empty()) {
    const ssize_t n = ::send(c.fd, bytes, size, MSG_NOSIGNAL);
    if (n == static_cast<ssize_t>(size)) return;
    const size_t sent = n > 0 ? static_cast<size_t>(n) : 0;
    c.out.append(bytes + sent, size - sent);
    watch(c.fd, key_of(c), EPOLLIN | EPOLLOUT, true);
    return;
  }
  c.out.append(bytes, size);
}

void flush(connection& c) {
  const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
  if (n > 0) c.out.erase(0, static_cast<size_t>(n));
  if (c.out.empty()) watch(c.fd, key_of(c), EPOLLIN, true);
}

void close_connection(connection& c) {
  ::close(c.fd);
  c.fd = -1;
  c.in.clear();
  c.out.clear();
}

// Each whole line to its sender and the others of its group.
void serve_lines(size_t index, int fanout) {
  connection& c = connections[index];
  const size_t group = index / static_cast<size_t>(fanout + 1) * static_cast<size_t>(fanout + 1);
  size_t start = 0;
  for (size_t end; (end = c.in.find('\n', start)) != std::string::npos; start = end + 1) {
    const char* line = c.in.data() + start;
    const size_t size = end + 1 - start;
    send_to(c, line, size);
    for (size_t k = group; k < group + static_cast<size_t>(fanout + 1); ++k)
      if (k != index && k < connections.size()) send_to(connections[k], line, size);
  }
  c.in.erase(0, start);
}

void read_from(connection& c, int fanout) {
  char buffer[4096];
  const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    close_connection(c);
    return;
  }
  if (n < 0) return;
  c.in.append(buffer, static_cast<size_t>(n));
  serve_lines(key_of(c), fanout);
}

int listen_loopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(fd, 1024) != 0)
    return -1;
  return fd;
}

void accept_all(int listener) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The vector never moves while a connection's index is in use: at most
    // this many, reserved before the first.
    if (connections.size() == connections.capacity()) {
      ::close(fd);
      continue;
    }
    connections.push_back({fd, {}, {}});
    watch(fd, key_of(connections.back()), EPOLLIN, false);
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"vantor-echo-floor: a one-thread epoll line echo server, the load tool's floor"};
  int port = 0, fanout = 0, most = 1024;
  app.add_option("--port", port, "Port on 127.0.0.1 (0: any free port)")
      ->check(CLI::Range(0, 65535));
  app.add_option("--fanout", fanout, "Copy each line to this many others of its group")
      ->check(CLI::Range(0, 64));
  app.add_option("--connections", most, "Most connections taken")->check(CLI::Range(1, 65536));
  CLI11_PARSE(app, argc, argv);

  const int listener = listen_loopback(static_cast<uint16_t>(port));
  epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  if (listener < 0 || epoll_fd < 0) {
    std::perror("vantor-echo-floor: cannot listen");
    return 1;
  }
  connections.reserve(static_cast<size_t>(most));
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
  std::fprintf(stderr, "vantor-echo-floor: listening on 127.0.0.1:%u\n", ntohs(bound.sin_port));
  std::signal(SIGTERM, [](int) { stop_requested = 1; });
  std::signal(SIGINT, [](int) { stop_requested = 1; });
  watch(listener, listener_key, EPOLLIN, false);

  epoll_event events[256];
  while (!stop_requested) {
    const int n = epoll_wait(epoll_fd, events, 256, 100);
    for (int i = 0; i < n; ++i) {
      const uint32_t key = events[i].data.u32;
      if (key == listener_key) {
        accept_all(listener);
        continue;
      }
      connection& c = connections[key];
      if (c.fd >= 0 && (events[i].events & EPOLLOUT)) flush(c);
      if (c.fd >= 0 && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) read_from(c, fanout);
    }
  }
  return 0;
}
