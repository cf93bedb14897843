// The attached console: the host's hello and first frame before the terminal
// is taken over, then the terminal console's own poller drawing the frames
// the host sends and sending the keys it decodes, until the sysop detaches
// or the host lets go.
#include "emulator/bbs_host/attach.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "emulator/console_socket/protocol.h"
#include "emulator/control.h"
#include "emulator/host_loop.h"
#include "emulator/link/socket.h"

namespace {

constexpr int handshake_ms = 5000;
constexpr size_t max_unsent_keys = 64 * 1024;

struct link_state {
  int fd = -1;
  console_link::reader in{console_link::sender::host};
  std::string out;  // keys not yet written
  uint8_t cells[screen_bytes] = {};
  bool have_frame = false;
  bool ended = false;  // the host let go (bye) or the connection broke
  std::string reason;  // the host's bye, or what broke
  bool detached = false;
};

void fail(const std::string& message) {
  std::fprintf(stderr, "bbs-host attach: %s\n", message.c_str());
}

// Connects to the socket of the host in `dir`; -1 after a message.
int connect_to_host(const std::string& dir) {
  // The socket's name is relative so that a long directory still fits.
  if (::chdir(dir.c_str()) != 0) {
    fail("cannot enter " + dir + ": " + std::strerror(errno));
    return -1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, console_link::socket_name, sizeof console_link::socket_name);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
    return fd;
  const int why = errno;
  net::close_socket(fd);
  const std::string path = dir + "/" + console_link::socket_name;
  if (why == ENOENT)
    fail("no host is running in " + dir + " (there is no " + console_link::socket_name + ")");
  else if (why == ECONNREFUSED)
    fail("no host answers on " + path + " (left by a host that ended)");
  else if (why == EACCES)
    fail(path + ": permission denied (only the host's own user may attach)");
  else
    fail(path + ": " + std::strerror(why));
  return -1;
}

// Takes what the host sent, until the link ends.
void read_host(link_state* link) {
  for (;;) {
    char chunk[8192];
    const ssize_t got = net::read_some(link->fd, chunk, sizeof chunk);
    if (got == net::would_block) return;
    if (got == net::closed || got == net::failed) {
      link->ended = true;
      link->reason = "the connection was lost";
      return;
    }
    link->in.push(chunk, static_cast<size_t>(got));
    console_link::message m;
    while (link->in.next(&m)) {
      if (m.type == console_link::kind::frame) {
        std::memcpy(link->cells, m.cells, sizeof link->cells);
        link->have_frame = true;
      } else if (m.type == console_link::kind::bye) {
        link->ended = true;
        link->reason = m.reason;
        return;
      }
    }
    if (link->in.failed()) {
      link->ended = true;
      link->reason = "the host sent " + link->in.error();
      return;
    }
  }
}

void write_keys(link_state* link) {
  if (link->out.empty() || link->ended) return;
  const ssize_t wrote = net::write_some(link->fd, link->out.data(), link->out.size());
  if (wrote == net::failed) {
    link->ended = true;
    link->reason = "the connection was lost";
    return;
  }
  link->out.erase(0, static_cast<size_t>(wrote));
  if (link->out.size() > max_unsent_keys) {
    link->ended = true;
    link->reason = "the host takes no keys";
  }
}

// Waits for the fd to have input; false when the time ran out.
bool wait_for_input(int fd, int ms) {
  pollfd p = {fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

// The hello both ways and the first frame, before the terminal is touched.
bool handshake(link_state* link) {
  // A host that refuses this console has said why before it closed: a
  // failed write of the hello is no reason not to read that.
  const std::string hello = console_link::encode_hello();
  net::write_some(link->fd, hello.data(), hello.size());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(handshake_ms);
  while (!link->have_frame && !link->ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !wait_for_input(link->fd, static_cast<int>(left.count()))) {
      fail("the host did not answer within " + std::to_string(handshake_ms / 1000) + " seconds");
      return false;
    }
    read_host(link);
  }
  if (link->ended) {
    fail("the host let this console go: " + link->reason);
    return false;
  }
  return true;
}

void take_key(link_state* link, uint16_t code) {
  if (code == console_link::detach_key) {
    link->detached = true;
    return;
  }
  link->out += console_link::encode_key(code);
}

}  // namespace

CLI::App* add_attach_command(CLI::App& app, attach_options* options) {
  CLI::App* attach = app.add_subcommand(
      "attach", "Show the console of the host running in DIR on this terminal (" +
                    std::string(console_link::detach_key_name) + " detaches, the host goes on)");
  attach->add_option("--dir", options->dir, "Working directory of the running host")
      ->capture_default_str();
  add_terminal_options(*attach, &options->terminal);
  return attach;
}

void add_terminal_options(CLI::App& app, terminal_options* options) {
  app.add_flag("--bright-background", options->bright_background,
               "Show attribute bit 7 as a bright background instead of blinking");
  app.add_option("--esc-delay", options->esc_delay_ms,
                 "Milliseconds a lone Esc waits for the rest of a key sequence")
      ->check(CLI::Range(0, 10000))
      ->capture_default_str();
}

int run_attach(const attach_options& options) {
  link_state link;
  link.fd = connect_to_host(options.dir);
  if (link.fd < 0) return 1;
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
    fail("standard input and output must be a terminal");
    net::close_socket(link.fd);
    return 1;
  }
  ::fcntl(link.fd, F_SETFL, ::fcntl(link.fd, F_GETFL) | O_NONBLOCK);
  if (!handshake(&link)) return 1;

  terminal_options terminal = options.terminal;
  terminal.screen = [&link] { return link.cells; };
  terminal.key = [&link](uint16_t code) { take_key(&link, code); };
  std::string error;
  if (!terminal_console_start(terminal, &error)) {
    fail(error);
    return 1;
  }
  while (!link.ended && !link.detached && !terminal_quit_requested()) {
    emu::poll();  // the terminal console's poller: keys in, the frame out
    write_keys(&link);
    pollfd ready[2] = {{link.fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    ::poll(ready, 2, emu::turn_ms);
    read_host(&link);
  }
  terminal_console_stop();
  net::close_socket(link.fd);
  if (link.ended)
    std::fprintf(stderr, "bbs-host attach: the host has ended (%s)\n", link.reason.c_str());
  else
    std::fprintf(stderr, "bbs-host attach: detached; the host in %s goes on\n",
                 options.dir.c_str());
  return 0;
}
