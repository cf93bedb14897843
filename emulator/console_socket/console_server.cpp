// The console socket's server on the host's loop: a watch on the listener
// accepts consoles of the host's own user, a watch on each console reads its
// keys and writes what waits for it, and each frame the console hands its
// front ends is encoded once and sent to every console. A console only ever
// has one frame queued: a slow one skips to the latest screen, one that
// stops reading for a minute or sends anything malformed is let go, and
// none of them can stall the host. The accounts tool (`bbs-host accounts`)
// comes the same way, as a peer of the host's own user: it sees no screen,
// and each account change it asks for is made on the loop and answered.
#include "emulator/console_socket/console_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "emulator/account_control.h"
#include "emulator/console_control.h"
#include "emulator/console_socket/protocol.h"
#include "emulator/control.h"
#include "emulator/host_loop.h"
#include "emulator/link/socket.h"

namespace emu {
namespace {

constexpr size_t max_consoles = 16;
constexpr int64_t hello_wait_ms = 10 * 1000;
constexpr int64_t stall_limit_ms = 60 * 1000;
constexpr int reads_per_wake = 8;

struct console_client {
  uv_poll_t watch;
  int events = 0;  // what the watch waits for
  int fd = -1;
  pid_t pid = 0;
  console_link::reader in{console_link::sender::console};
  std::string out;  // bytes not yet written
  bool greeted = false;
  bool accounts_tool = false;  // said hello as the accounts tool
  bool gone = false;
  uint64_t frame_queued = 0;  // the number of the last frame put into `out`
  int64_t connected_ms = 0;
  int64_t last_progress_ms = 0;  // when `out` last shrank or was empty
};

struct server_state {
  int listener = -1;
  uv_poll_t listen_watch;
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<console_client*> clients;  // each owned by its watch
  std::string frame;                     // the latest screen, encoded
  uint64_t frame_number = 0;             // 0: no frame yet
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

void on_console_socket(uv_poll_t* watch, int status, int events);

// Reads while the console is there; writes while something waits for it.
void update_watch(console_client& c) {
  const int events = c.gone ? 0 : UV_READABLE | (c.out.empty() ? 0 : UV_WRITABLE);
  if (events == c.events) return;
  c.events = events;
  if (events == 0)
    uv_poll_stop(&c.watch);
  else
    uv_poll_start(&c.watch, events, on_console_socket);
}

// Lets a console go; `why` is empty for a console that detached itself. Its
// watch and socket are closed by remove_gone().
void drop(console_client& c, const std::string& why) {
  if (c.gone) return;
  c.gone = true;
  update_watch(c);
  if (c.greeted && !c.accounts_tool) {
    const std::string detail = why.empty() ? who(c) : who(c) + ": " + why;
    audit("Console detached", detail.c_str());
  }
  if (!why.empty()) host_message("console " + who(c) + " let go: " + why);
}

void remove_gone() {
  const auto gone = std::stable_partition(server.clients.begin(), server.clients.end(),
                                          [](const console_client* c) { return !c->gone; });
  if (gone == server.clients.end()) return;
  for (auto it = gone; it != server.clients.end(); ++it) {
    console_client* c = *it;
    uv_close(reinterpret_cast<uv_handle_t*>(&c->watch),
             [](uv_handle_t* handle) { delete static_cast<console_client*>(handle->data); });
    net::close_socket(c->fd);
  }
  server.clients.erase(gone, server.clients.end());
  update_main_screen_status();
}

// A connection of another user, or one too many: told why and closed.
void refuse(int fd, const std::string& why) {
  const std::string bye =
      console_link::encode_hello(console_link::role::host) + console_link::encode_bye(why);
  net::write_some(fd, bye.data(), bye.size());
  net::close_socket(fd);
}

void add_console(int fd, pid_t pid) {
  auto* c = new console_client;
  if (uv_poll_init(host_loop(), &c->watch, fd) != 0) {
    delete c;
    refuse(fd, "refused: the host cannot watch this connection");
    return;
  }
  c->watch.data = c;
  c->fd = fd;
  c->pid = pid;
  c->connected_ms = c->last_progress_ms = clock_ms();
  c->out = console_link::encode_hello(console_link::role::host);
  server.clients.push_back(c);
  update_watch(*c);
}

void accept_consoles(uv_poll_t*, int, int) {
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
    } else if (server.clients.size() >= max_consoles) {
      refuse(fd, "refused: " + std::to_string(max_consoles) + " consoles are attached already");
    } else {
      add_console(fd, peer.pid);
    }
  }
}

// The accounts tool's change, made now and answered.
void change_account(console_client& c, const console_link::account_request& request) {
  std::string answer;
  const bool done = emu::change_account(static_cast<account_change>(request.change),
                                        request.user_id, request.hash, &answer);
  c.out += console_link::encode_answer(done, answer);
  update_watch(c);
}

void take_message(console_client& c, const console_link::message& m) {
  const bool console_only = m.type == console_link::kind::key;
  const bool tool_only = m.type == console_link::kind::account;
  if ((console_only && c.accounts_tool) || (tool_only && !c.accounts_tool)) {
    drop(c, "sent a message of the other kind of peer");
  } else if (m.type == console_link::kind::hello && m.from == console_link::role::accounts) {
    c.greeted = c.accounts_tool = true;
  } else if (tool_only) {
    change_account(c, m.account);
  } else if (m.type == console_link::kind::hello) {
    c.greeted = true;
    c.frame_queued = 0;  // the latest screen goes out at once
    audit("Console attached", who(c).c_str());
    update_main_screen_status();
  } else if (m.type == console_link::kind::key) {
    press_key(m.key);
  }
}

void read_console(console_client& c) {
  for (int i = 0; i < reads_per_wake && !c.gone; ++i) {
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

// Writes what waits, the latest screen first put behind it when nothing
// else waits; a console that takes nothing for a minute is let go.
void write_console(console_client& c) {
  if (c.gone || !c.greeted) return;
  const int64_t now = clock_ms();
  if (c.out.empty() && !c.accounts_tool && c.frame_queued != server.frame_number) {
    c.out = server.frame;
    c.frame_queued = server.frame_number;
  }
  if (c.out.empty()) {
    c.last_progress_ms = now;
  } else if (const ssize_t wrote = net::write_some(c.fd, c.out.data(), c.out.size());
             wrote == net::failed) {
    drop(c, "");
  } else if (wrote > 0) {
    c.out.erase(0, static_cast<size_t>(wrote));
    c.last_progress_ms = now;
  } else if (now - c.last_progress_ms >= stall_limit_ms) {
    drop(c, "read nothing for a minute");
  }
  update_watch(c);
}

// The hello goes out before the console's own has come.
void write_hello(console_client& c) {
  const ssize_t wrote = net::write_some(c.fd, c.out.data(), c.out.size());
  if (wrote == net::failed) {
    drop(c, "");
    return;
  }
  c.out.erase(0, static_cast<size_t>(wrote > 0 ? wrote : 0));
  update_watch(c);
}

void on_console_socket(uv_poll_t* watch, int status, int events) {
  console_client& c = *static_cast<console_client*>(watch->data);
  if (status < 0) {
    drop(c, "");
    return;
  }
  if (events & UV_READABLE) read_console(c);
  if (c.gone) return;
  if (!c.greeted) {
    write_hello(c);
    return;
  }
  write_console(c);
}

// A new frame of the console: encoded once, and on its way to every console
// that has nothing else waiting.
void show_frame(const uint8_t* cells) {
  if (server.listener < 0) return;
  server.frame = console_link::encode_frame(cells, emu::console_size_now(), console_link::cursor{});
  ++server.frame_number;
  for (console_client* c : server.clients) write_console(*c);
}

// Every turn: the consoles that sent no hello in time, or took nothing for
// a minute, let go; the loop wakes for the next of those deadlines.
void serve_consoles() {
  if (server.listener < 0 || server.clients.empty()) return;
  const int64_t now = clock_ms();
  for (console_client* c : server.clients) {
    if (!c->gone && !c->greeted && now - c->connected_ms >= hello_wait_ms)
      drop(*c, "sent no hello");
    write_console(*c);
    if (c->gone) continue;
    if (!c->greeted) wake_by(c->connected_ms + hello_wait_ms);
    if (!c->out.empty()) wake_by(c->last_progress_ms + stall_limit_ms);
  }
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
  if (uv_poll_init(host_loop(), &server.listen_watch, fd) != 0) {
    *error = std::string(console_link::socket_name) + ": the host's loop cannot watch it";
    ::unlink(console_link::socket_name);
    net::close_socket(fd);
    return false;
  }
  uv_poll_start(&server.listen_watch, UV_READABLE, accept_consoles);
  server.listener = fd;
  server.device = st.st_dev;
  server.inode = st.st_ino;
  if (!server.poller_added) {
    server.poller_added = true;
    add_poller(serve_consoles);
    add_screen_watcher({[] { return attached_consoles() > 0; }, show_frame});
  }
  return true;
}

void stop_console_socket(const std::string& reason) {
  if (server.listener < 0) return;
  for (console_client* c : server.clients) {
    if (c->gone) continue;
    // The bye goes after what is queued, so a console sees the last screen;
    // a console that cannot take it now loses it, the host does not wait.
    c->out += console_link::encode_bye(reason);
    net::write_some(c->fd, c->out.data(), c->out.size());
    drop(*c, "");
  }
  remove_gone();
  uv_close(reinterpret_cast<uv_handle_t*>(&server.listen_watch), nullptr);
  net::close_socket(server.listener);
  server.listener = -1;
  struct stat st;
  if (::stat(console_link::socket_name, &st) == 0 && st.st_dev == server.device &&
      st.st_ino == server.inode)
    ::unlink(console_link::socket_name);
  close_handles();
}

int attached_consoles() {
  int count = 0;
  for (const auto& c : server.clients) {
    if (c->greeted && !c->gone && !c->accounts_tool) ++count;
  }
  return count;
}

}  // namespace emu
