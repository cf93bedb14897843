#include "tools/load/web_watchers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "emulator/console_socket/protocol.h"
#include "tools/common/loopback_host.h"

namespace load {
namespace {

// Reads until `text` has come (ten seconds at most); what came.
std::string read_through(int fd, const std::string& text) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd watch{fd, POLLIN, 0};
    if (::poll(&watch, 1, 100) <= 0) continue;
    char chunk[8192];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    got.append(chunk, static_cast<size_t>(n));
  }
  return got;
}

std::string masked_frame(const std::string& payload) {
  std::string frame = {static_cast<char>(0x82), static_cast<char>(0x80 | payload.size())};
  return frame + std::string(4, '\0') + payload;  // a mask of zeros
}

// Takes the whole messages off the front of `bytes`: how many were frames.
int take_messages(std::string* bytes) {
  int frames = 0;
  for (;;) {
    if (bytes->size() < 2) return frames;
    size_t length = static_cast<uint8_t>((*bytes)[1]) & 0x7F, header = 2;
    if (length == 126) {
      if (bytes->size() < 4) return frames;
      length = static_cast<size_t>(static_cast<uint8_t>((*bytes)[2])) << 8 |
               static_cast<uint8_t>((*bytes)[3]);
      header = 4;
    } else if (length == 127) {
      if (bytes->size() < 10) return frames;
      length = 0;
      for (int i = 2; i < 10; ++i) length = length << 8 | static_cast<uint8_t>((*bytes)[i]);
      header = 10;
    }
    if (bytes->size() < header + length) return frames;
    if (length > 0 && (*bytes)[header] == 'F') ++frames;
    bytes->erase(0, header + length);
  }
}

}  // namespace

bool web_watchers::open(int port, const std::string& token_file, int count, std::string* error) {
  std::string token = loopback::read_file(token_file);
  while (!token.empty() && token.back() == '\n') token.pop_back();
  const int signer = loopback::connect_to(port, true);
  std::string reply;
  if (signer >= 0) {
    const std::string request =
        "POST /session HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
        "\r\nContent-Length: 0\r\n\r\n";
    (void)!::send(signer, request.data(), request.size(), MSG_NOSIGNAL);
    reply = read_through(signer, "\r\n\r\n");
    ::close(signer);
  }
  const size_t at = reply.find("vantor_session=");
  if (at == std::string::npos) {
    *error = "the web console gives no session for " + token_file;
    return false;
  }
  const std::string cookie = reply.substr(at, reply.find(';', at) - at);
  const std::string host = "127.0.0.1:" + std::to_string(port);
  for (int i = 0; i < count; ++i) {
    const int fd = loopback::connect_to(port, true);
    const std::string upgrade = "GET /console HTTP/1.1\r\nHost: " + host +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\nOrigin: http://" +
                                host + "\r\nCookie: " + cookie + "\r\n\r\n";
    if (fd < 0 || ::send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL) < 0 ||
        read_through(fd, "VNCS").find("101 Switching") == std::string::npos) {
      if (fd >= 0) ::close(fd);
      *error = "web session " + std::to_string(i + 1) + " was not taken";
      close();
      return false;
    }
    const std::string hello = masked_frame(console_link::encode_hello(console_link::role::console));
    (void)!::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    sockets_.push_back(fd);
  }
  pending_.assign(sockets_.size(), "");
  stop_ = false;
  reader_ = std::thread([this] { read_all(); });
  return true;
}

void web_watchers::press(uint16_t key) {
  if (sockets_.empty()) return;
  const std::string message = masked_frame(console_link::encode_key(key));
  (void)!::send(sockets_[0], message.data(), message.size(), MSG_NOSIGNAL);
}

void web_watchers::read_all() {
  std::vector<pollfd> watches;
  for (const int fd : sockets_) watches.push_back({fd, POLLIN, 0});
  while (!stop_) {
    if (::poll(watches.data(), watches.size(), 100) <= 0) continue;
    const auto now = clock_type::now();
    for (size_t i = 0; i < watches.size(); ++i) {
      if ((watches[i].revents & POLLIN) == 0) continue;
      char chunk[65536];
      const ssize_t n = ::recv(watches[i].fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n <= 0) {
        watches[i].fd = -1;  // the host let it go
        continue;
      }
      pending_[i].append(chunk, static_cast<size_t>(n));
      const int frames = take_messages(&pending_[i]);
      std::lock_guard<std::mutex> hold(mutex_);
      frames_ += static_cast<uint64_t>(frames);
      if (i == 0 && frames > 0) arrivals_.push_back(now);
    }
  }
}

void web_watchers::close() {
  stop_ = true;
  if (reader_.joinable()) reader_.join();
  for (const int fd : sockets_) ::close(fd);
  sockets_.clear();
}

std::vector<web_watchers::clock_type::time_point> web_watchers::frame_arrivals() {
  std::lock_guard<std::mutex> hold(mutex_);
  return arrivals_;
}

uint64_t web_watchers::frames() {
  std::lock_guard<std::mutex> hold(mutex_);
  return frames_;
}

}  // namespace load
