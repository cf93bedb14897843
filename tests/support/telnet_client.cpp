#include "tests/support/telnet_client.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/wait.h"

namespace test {

TelnetClient::TelnetClient(uint16_t port, int receive_buffer, const char* from) {
  received_.keep_negotiations = true;
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  if (receive_buffer > 0)
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  // With no source address bind is skipped; otherwise port 0 lets the kernel pick one, and a
  // malformed address counts as a failed connection.
  const bool bound =
      from == nullptr || (inet_pton(AF_INET, from, &source.sin_addr) == 1 &&
                          bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!bound || connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

TelnetClient::~TelnetClient() { close(); }

void TelnetClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TelnetClient::reset() {
  if (fd_ < 0) return;
  // Lingering for zero seconds makes close drop unsent data and send a reset.
  const struct linger abort_on_close = {1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  close();
}

bool TelnetClient::send(const std::string& bytes) {
  size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    // MSG_NOSIGNAL turns a broken connection into an error instead of a SIGPIPE. The call may wait
    // for buffer space, which a host run by this same thread cannot free meanwhile; send_some
    // avoids that.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return fd_ >= 0;
}

size_t TelnetClient::send_some(const std::string& bytes) {
  if (fd_ < 0) return 0;
  const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  // Zero means either a full buffer or a failed connection.
  return n > 0 ? static_cast<size_t>(n) : 0;
}

bool TelnetClient::read_available() {
  if (fd_ < 0) return false;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      raw_.append(buffer, static_cast<size_t>(n));
      received_.take(buffer, static_cast<size_t>(n));
      continue;
    }
    // A reset counts as closed too, while an interrupted read leaves the rest for the next call.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      eof_ = true;
      return false;
    }
    return true;
  }
}

bool TelnetClient::received(uint8_t command, uint8_t option) const {
  for (const negotiation& n : received_.negotiations)
    if (n.command == command && n.option == option) return true;
  return false;
}

bool run_until(const std::function<void()>& turn, std::vector<CallerClient*> clients,
               const std::function<bool()>& done) {
  // A host in this process does its work in turns: a look is several of
  // them, so the rests between looks do not slow it down.
  constexpr int turns_per_look = 16;
  return wait_until(deadline_in(), [&] {
    for (int i = 0; i < turns_per_look; ++i) {
      if (turn) turn();
      for (CallerClient* c : clients) c->read_available();
      if (done()) return true;
    }
    return false;
  });
}

}  // namespace test
