// The console socket's server, one poller on the host's loop: it accepts
// consoles of the host's own user, reads their keys, and sends each the
// screen whenever it changed. A console only ever has one frame queued: a
// slow one skips to the latest screen, one that stops reading for a minute
// or sends anything malformed is let go, and none of them can stall the host.
#include "emulator/console_socket/console_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "emulator/console_control.h"
#include "emulator/console_socket/protocol.h"
#include "emulator/control.h"
#include "emulator/telnet/socket.h"

namespace emu {
namespace {

constexpr size_t max_consoles = 16;
constexpr int64_t hello_wait_ms = 10 * 1000;
constexpr int64_t stall_limit_ms = 60 * 1000;
constexpr int reads_per_turn = 8;

struct console_client {
  int fd = -1;
  pid_t pid = 0;
  console_link::reader in{console_link::sender::console};
  std::string out;  // bytes not yet written
  bool greeted = false;
  bool gone = false;
  uint64_t frame_queued = 0;  // the number of the last frame put into `out`
  int64_t connected_ms = 0;
  int64_t last_progress_ms = 0;  // when `out` last shrank or was empty
};

struct server_state {
  int listener = -1;
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<std::unique_ptr<console_client>> clients;
  uint8_t frame[console_link::cell_bytes] = {};
  uint64_t frame_number = 0;  // 0: no frame taken yet
  bool poller_added = false;
} server;

sockaddr_un socket_address() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, console_link::socket_name, sizeof console_link::socket_name);
  return address;
}

std::string who(const console_client& c) { return "pid " + std::to_string(c.pid); }

void update_main_screen_status() {
  const int count = attached_consoles();
  set_main_screen_status(count == 0 ? std::string()
                                    : std::string(console_link::detach_key_name) + " detach (" +
                                          std::to_string(count) + " attached)");
}

// Lets a console go; `why` is empty for a console that detached itself.
void drop(console_client& c, const std::string& why) {
  if (c.gone) return;
  c.gone = true;
  if (c.greeted) {
    const std::string detail = why.empty() ? who(c) : who(c) + ": " + why;
    audit("Console detached", detail.c_str());
  }
  if (!why.empty()) host_message("console " + who(c) + " let go: " + why);
  net::close_socket(c.fd);
  c.fd = -1;
}

// A connection of another user, or one too many: told why and closed.
void refuse(int fd, const std::string& why) {
  const std::string bye = console_link::encode_hello() + console_link::encode_bye(why);
  net::write_some(fd, bye.data(), bye.size());
  net::close_socket(fd);
}

void accept_consoles() {
  for (;;) {
    const int fd = ::accept4(server.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
      const std::string detail =
          "pid " + std::to_string(peer.pid) + ", uid " + std::to_string(peer.uid);
      audit("Console refused", detail.c_str());
      host_message("console refused (" + detail + "): not the host's user");
      refuse(fd, "refused: this console belongs to the host's own user");
      continue;
    }
    if (server.clients.size() >= max_consoles) {
      refuse(fd, "refused: " + std::to_string(max_consoles) + " consoles are attached already");
      continue;
    }
    auto c = std::make_unique<console_client>();
    c->fd = fd;
    c->pid = peer.pid;
    c->connected_ms = c->last_progress_ms = clock_ms();
    c->out = console_link::encode_hello();
    server.clients.push_back(std::move(c));
  }
}

void take_message(console_client& c, const console_link::message& m) {
  if (m.type == console_link::kind::hello) {
    c.greeted = true;
    c.frame_queued = 0;  // the screen goes out at once
    audit("Console attached", who(c).c_str());
    update_main_screen_status();
  } else if (m.type == console_link::kind::key) {
    press_key(m.key);
  }
}

void read_console(console_client& c) {
  for (int i = 0; i < reads_per_turn && !c.gone; ++i) {
    char chunk[4096];
    const ssize_t got = net::read_some(c.fd, chunk, sizeof chunk);
    if (got == net::would_block) return;
    if (got == net::closed || got == net::failed) {
      drop(c, c.greeted ? "" : "left before its hello");
      return;
    }
    c.in.push(chunk, static_cast<size_t>(got));
    console_link::message m;
    while (c.in.next(&m)) take_message(c, m);
    if (c.in.failed()) drop(c, "sent " + c.in.error());
  }
}

// The screen on the console now; a new frame number when it changed.
void take_screen() {
  const uint8_t* cells = active_screen_cells();
  if (cells == nullptr) return;
  if (server.frame_number != 0 && std::memcmp(cells, server.frame, sizeof server.frame) == 0)
    return;
  std::memcpy(server.frame, cells, sizeof server.frame);
  ++server.frame_number;
}

void write_console(console_client& c) {
  if (c.gone) return;
  const int64_t now = clock_ms();
  if (!c.greeted) {
    if (now - c.connected_ms >= hello_wait_ms) drop(c, "sent no hello");
    return;
  }
  if (c.out.empty() && c.frame_queued != server.frame_number) {
    c.out = console_link::encode_frame(server.frame, console_link::cursor{});
    c.frame_queued = server.frame_number;
  }
  if (c.out.empty()) {
    c.last_progress_ms = now;
    return;
  }
  const ssize_t wrote = net::write_some(c.fd, c.out.data(), c.out.size());
  if (wrote == net::failed) {
    drop(c, "");
  } else if (wrote > 0) {
    c.out.erase(0, static_cast<size_t>(wrote));
    c.last_progress_ms = now;
  } else if (now - c.last_progress_ms >= stall_limit_ms) {
    drop(c, "read nothing for a minute");
  }
}

void remove_gone() {
  const size_t before = server.clients.size();
  std::erase_if(server.clients, [](const auto& c) { return c->gone; });
  if (server.clients.size() != before) update_main_screen_status();
}

void serve_consoles() {
  if (server.listener < 0) return;
  accept_consoles();
  for (auto& c : server.clients) read_console(*c);
  if (!server.clients.empty()) take_screen();
  for (auto& c : server.clients) write_console(*c);
  remove_gone();
}

// A socket already at the name: replaced when no host answers on it any more.
bool clear_stale_socket(std::string* error) {
  struct stat st;
  if (::lstat(console_link::socket_name, &st) != 0) return true;
  if (!S_ISSOCK(st.st_mode)) {
    *error = std::string(console_link::socket_name) + " is there and is not a socket";
    return false;
  }
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = socket_address();
  const bool answered = probe >= 0 && ::connect(probe, reinterpret_cast<const sockaddr*>(&address),
                                                sizeof address) == 0;
  const int connect_errno = errno;
  net::close_socket(probe);
  if (answered) {
    *error = std::string("another host answers on ") + console_link::socket_name;
    return false;
  }
  if (connect_errno != ECONNREFUSED) {
    *error = std::string(console_link::socket_name) + ": " + std::strerror(connect_errno);
    return false;
  }
  ::unlink(console_link::socket_name);
  return true;
}

}  // namespace

bool start_console_socket(std::string* error) {
  if (server.listener >= 0) return true;
  if (!clear_stale_socket(error)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  const sockaddr_un address = socket_address();
  // The socket is born 0600: nobody else may connect even for a moment.
  const mode_t mask = ::umask(0177);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::umask(mask);
  struct stat st;
  if (!bound || ::listen(fd, 8) != 0 || ::stat(console_link::socket_name, &st) != 0) {
    *error = std::string(console_link::socket_name) + ": " + std::strerror(errno);
    if (bound) ::unlink(console_link::socket_name);
    net::close_socket(fd);
    return false;
  }
  server.listener = fd;
  server.device = st.st_dev;
  server.inode = st.st_ino;
  if (!server.poller_added) {
    server.poller_added = true;
    add_poller(serve_consoles);
  }
  return true;
}

void stop_console_socket(const std::string& reason) {
  if (server.listener < 0) return;
  for (auto& c : server.clients) {
    if (c->gone) continue;
    // The bye goes after what is queued, so a console sees the last screen;
    // a console that cannot take it now loses it, the host does not wait.
    c->out += console_link::encode_bye(reason);
    net::write_some(c->fd, c->out.data(), c->out.size());
    drop(*c, "");
  }
  server.clients.clear();
  net::close_socket(server.listener);
  server.listener = -1;
  struct stat st;
  if (::stat(console_link::socket_name, &st) == 0 && st.st_dev == server.device &&
      st.st_ino == server.inode)
    ::unlink(console_link::socket_name);
  update_main_screen_status();
}

int attached_consoles() {
  int count = 0;
  for (const auto& c : server.clients) {
    if (c->greeted && !c->gone) ++count;
  }
  return count;
}

}  // namespace emu
