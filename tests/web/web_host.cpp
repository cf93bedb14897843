#include "tests/web/web_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "tests/support/fixture.h"
#include "tests/support/wait.h"

extern char** environ;

namespace test {
namespace {

// Whether `text` comes in `file` on a line of its own, whole; what follows
// it on the line in `rest`.
bool wait_for_line(const std::string& file, const std::string& text, std::string* rest) {
  return wait_until(deadline_in(), [&] {
    const std::string written = read_file(file);
    const size_t at = written.find(text);
    const size_t end = at == std::string::npos ? at : written.find('\n', at);
    if (end == std::string::npos) return false;
    *rest = written.substr(at + text.size(), end - at - text.size());
    return true;
  });
}

bool send_text(int fd, const std::string& text) {
  return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Reads what comes within the wait's budget into `into` until `enough`
// holds or the peer closes; false on close or budget's end without it.
template <typename Enough>
bool read_until(int fd, std::string* into, Enough enough) {
  const auto deadline = deadline_in();
  while (!enough(*into)) {
    pollfd watch{fd, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - wait_clock::now());
    if (left.count() <= 0 || ::poll(&watch, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[8192];
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return enough(*into);
    into->append(chunk, static_cast<size_t>(got));
  }
  return true;
}

// Whether `reply` holds its headers and the body they announce.
bool whole_reply(const std::string& reply) {
  const size_t end = reply.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  const size_t length_at = reply.find("content-length: ");
  if (length_at == std::string::npos || length_at > end) return true;
  return reply.size() >= end + 4 + std::strtoul(reply.c_str() + length_at + 16, nullptr, 10);
}

// What came on a WebSocket past the last message read, by socket.
std::string& pending_of(int fd) {
  static std::map<int, std::string> pending;
  return pending[fd];
}

}  // namespace

web_host::~web_host() {
  if (pid_ > 0) stop();
}

bool web_host::start(const std::string& working_dir, const std::vector<std::string>& arguments,
                     std::string* error, const std::string& web_endpoint) {
  dir = working_dir;
  std::vector<std::string> args = {host_program(), "--dir",    dir,     "--headless", "--listen",
                                   "127.0.0.1:0",  "--no-ssh", "--web", web_endpoint};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, pipe_fds[0], 0);
  posix_spawn_file_actions_addopen(&files, 1, (dir + "/host.out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, (dir + "/host.err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int spawned = posix_spawn(&pid_, args[0].c_str(), &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  ::close(pipe_fds[0]);
  input_ = pipe_fds[1];
  if (spawned != 0) {
    pid_ = -1;
    *error = "cannot start " + args[0];
    return false;
  }
  std::string where, rest;
  if (!wait_for_line(dir + "/host.err", "web console on ", &where) ||
      where.find("/#token=") == std::string::npos ||
      !wait_for_line(dir + "/host.out", "QD: Vantor: Installed!", &rest)) {
    *error = "the host did not start its web console:\n" + read_file(dir + "/host.err");
    return false;
  }
  const size_t mark = where.find("/#token=");
  url = where.substr(0, where.find(' ', mark));
  token = url.substr(mark + 8);
  port = std::atoi(where.c_str() + where.rfind(':', mark) + 1);
  return true;
}

void web_host::command(const std::string& line) {
  const std::string text = line + "\n";
  (void)!::write(input_, text.data(), text.size());
}

std::string web_host::snapshot(const std::string& name) {
  const std::string path = dir + "/" + name;
  ::unlink(path.c_str());
  command("snapshot " + name);
  std::string cells;
  wait_until(deadline_in(), [&] {
    cells = read_file(path);
    return !cells.empty();
  });
  return cells;
}

int web_host::stop() {
  if (pid_ <= 0) return -1;
  command("quit");
  ::close(input_);
  int status = -1;
  if (!wait_until(deadline_in(), [&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  return status;
}

std::string web_host::audit() const { return read_file(dir + "/host.out"); }

std::string http_exchange(int port, const std::string& request) {
  const int fd = loopback::connect_to(port, true);
  std::string reply;
  if (fd >= 0 && send_text(fd, request)) read_until(fd, &reply, whole_reply);
  if (fd >= 0) ::close(fd);
  return reply;
}

int status_of(const std::string& reply) {
  return reply.rfind("HTTP/1.", 0) == 0 && reply.size() > 12 ? std::atoi(reply.c_str() + 9) : 0;
}

std::string session_cookie(int port, const std::string& token) {
  const std::string reply =
      http_exchange(port, "POST /session HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                              token + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  const size_t at = reply.find("vantor_session=");
  return at == std::string::npos ? "" : reply.substr(at, reply.find(';', at) - at);
}

websocket open_websocket(int port, const std::string& cookie, const std::string& origin,
                         int receive_buffer) {
  websocket ws;
  ws.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receive_buffer > 0)
    ::setsockopt(ws.fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(ws.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(ws.fd);
    ws.fd = -1;
  }
  const std::string host = "127.0.0.1:" + std::to_string(port);
  std::string request = "GET /console HTTP/1.1\r\nHost: " + host +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                        "Sec-WebSocket-Version: 13\r\n";
  if (!origin.empty()) request += "Origin: " + origin + "\r\n";
  if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
  std::string reply;
  if (ws.fd >= 0 && send_text(ws.fd, request + "\r\n"))
    read_until(ws.fd, &reply,
               [](const std::string& r) { return r.find("\r\n\r\n") != std::string::npos; });
  ws.status = status_of(reply);
  // The host's first message may come with its answer.
  const size_t end = reply.find("\r\n\r\n");
  if (ws.fd >= 0) pending_of(ws.fd) = end == std::string::npos ? "" : reply.substr(end + 4);
  if (ws.status != 101 && ws.fd >= 0) {
    ::close(ws.fd);
    ws.fd = -1;
  }
  return ws;
}

std::string client_frame(int opcode, const std::string& payload) {
  // Masked with a key of zeros: the payload goes as it is.
  std::string frame(1, static_cast<char>(0x80 | opcode));
  if (payload.size() < 126) {
    frame.push_back(static_cast<char>(0x80 | payload.size()));
  } else {
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>(payload.size() >> 8));
    frame.push_back(static_cast<char>(payload.size() & 0xFF));
  }
  return frame + std::string(4, '\0') + payload;
}

bool read_message(int fd, std::string* payload, int* opcode, bool wait) {
  std::string& pending = pending_of(fd);
  size_t header = 0, length = 0;
  const auto enough = [&](const std::string& p) {
    if (p.size() < 2) return false;
    length = static_cast<uint8_t>(p[1]) & 0x7F;
    header = 2;
    if (length == 126) {
      if (p.size() < 4) return false;
      length = static_cast<size_t>(static_cast<uint8_t>(p[2])) << 8 | static_cast<uint8_t>(p[3]);
      header = 4;
    }
    return p.size() >= header + length;
  };
  if (!wait) {
    char chunk[65536];
    for (ssize_t got;
         !enough(pending) && (got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0;)
      pending.append(chunk, static_cast<size_t>(got));
    if (!enough(pending)) return false;
  } else if (!read_until(fd, &pending, enough)) {
    pending.clear();
    return false;
  }
  if (opcode != nullptr) *opcode = static_cast<uint8_t>(pending[0]) & 0x0F;
  *payload = pending.substr(header, length);
  pending.erase(0, header + length);
  return true;
}

attached_console::attached_console(const std::string& dir) {
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = dir + "/" + console_link::socket_name;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
  const std::string hello = console_link::encode_hello();
  (void)!::write(fd_, hello.data(), hello.size());
}

attached_console::~attached_console() { ::close(fd_); }

const std::string& attached_console::screen() {
  char chunk[8192];
  for (ssize_t got; (got = ::read(fd_, chunk, sizeof chunk)) > 0;) {
    in_.push(chunk, static_cast<size_t>(got));
    console_link::message m;
    while (in_.next(&m))
      if (m.type == console_link::kind::frame)
        cells_.assign(reinterpret_cast<const char*>(m.cells), static_cast<size_t>(m.size.bytes()));
  }
  return cells_;
}

void attached_console::press(uint16_t key) {
  const std::string message = console_link::encode_key(key);
  (void)!::write(fd_, message.data(), message.size());
}

}  // namespace test
