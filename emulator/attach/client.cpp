// `bbs-host attach`, a client of the host in another process: its own small
// libuv loop over the console socket and the terminal. It knows the console
// protocol and the terminal front end, and nothing of the emulated host:
// the host's hello and first frame come before the terminal is taken over,
// then every frame the host sends is drawn and every key decoded is sent,
// until the sysop detaches or the host lets go.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include "emulator/attach/attach.h"
#include "emulator/console_socket/protocol.h"

namespace {

constexpr uint64_t handshake_ms = 5000;
constexpr size_t max_unsent_keys = 64 * 1024;

struct client {
  uv_loop_t loop;
  uv_pipe_t host;
  uv_timer_t handshake_timer;
  terminal_options terminal;
  console_link::reader in{console_link::sender::host};
  uint8_t cells[emu::max_console_bytes] = {};  // the latest frame, of `size`
  emu::console_size size;
  bool terminal_on = false;
  bool timed_out = false;
  bool ended = false;  // the host let go (bye) or the connection broke
  std::string reason;  // the host's bye, or what broke
  std::string error;   // why the terminal could not be taken over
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
  if (fd >= 0) ::close(fd);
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

void end_link(client* c, const std::string& reason) {
  if (!c->ended) {
    c->ended = true;
    c->reason = reason;
  }
  uv_stop(&c->loop);
}

// Sends bytes to the host: at once when the socket takes them, else queued
// behind what waits (a host that takes no keys is let go).
void send(client* c, const std::string& bytes) {
  if (c->ended) return;
  uv_buf_t buf = uv_buf_init(const_cast<char*>(bytes.data()), static_cast<unsigned>(bytes.size()));
  const int wrote = uv_try_write(reinterpret_cast<uv_stream_t*>(&c->host), &buf, 1);
  if (wrote < 0 && wrote != UV_EAGAIN) return end_link(c, "the connection was lost");
  const size_t sent = wrote > 0 ? static_cast<size_t>(wrote) : 0;
  if (sent == bytes.size()) return;
  if (uv_stream_get_write_queue_size(reinterpret_cast<uv_stream_t*>(&c->host)) > max_unsent_keys)
    return end_link(c, "the host takes no keys");
  struct pending {
    uv_write_t request;
    client* owner;
    std::string rest;
  };
  auto* p = new pending{{}, c, bytes.substr(sent)};
  p->request.data = p;
  buf = uv_buf_init(p->rest.data(), static_cast<unsigned>(p->rest.size()));
  const int queued = uv_write(&p->request, reinterpret_cast<uv_stream_t*>(&c->host), &buf, 1,
                              [](uv_write_t* request, int status) {
                                std::unique_ptr<pending> done(static_cast<pending*>(request->data));
                                if (status < 0) end_link(done->owner, "the connection was lost");
                              });
  if (queued != 0) {
    delete p;
    end_link(c, "the connection was lost");
  }
}

void take_key(client* c, uint16_t code) {
  if (code == console_link::detach_key) {
    c->detached = true;
    uv_stop(&c->loop);
    return;
  }
  send(c, console_link::encode_key(code));
}

// The first frame came: the terminal is taken over and shows it.
void start_terminal(client* c) {
  uv_timer_stop(&c->handshake_timer);
  terminal_events events;
  events.key = [c](uint16_t code) { take_key(c, code); };
  events.quit = [c] { uv_stop(&c->loop); };
  if (!terminal_console_start(&c->loop, c->terminal, std::move(events), &c->error)) {
    uv_stop(&c->loop);
    return;
  }
  c->terminal_on = true;
}

// Takes the messages in what the host sent; the latest frame is drawn once.
void take_messages(client* c, const char* bytes, size_t count) {
  c->in.push(bytes, count);
  bool new_frame = false;
  console_link::message m;
  while (!c->ended && c->in.next(&m)) {
    if (m.type == console_link::kind::frame) {
      std::memcpy(c->cells, m.cells, m.size.bytes());
      c->size = m.size;
      new_frame = true;
    } else if (m.type == console_link::kind::bye) {
      end_link(c, m.reason);
    }
  }
  if (!c->ended && c->in.failed()) end_link(c, "the host sent " + c->in.error());
  if (c->ended || !new_frame) return;
  if (!c->terminal_on) start_terminal(c);
  if (c->terminal_on) terminal_show(c->cells, c->size);
}

void on_read(uv_stream_t* stream, ssize_t got, const uv_buf_t* buf) {
  auto* c = static_cast<client*>(stream->data);
  if (got < 0) end_link(c, "the connection was lost");
  if (got > 0) take_messages(c, buf->base, static_cast<size_t>(got));
  delete[] buf->base;
}

void close_all(client* c) {
  terminal_console_stop();
  uv_walk(
      &c->loop,
      [](uv_handle_t* handle, void*) {
        if (!uv_is_closing(handle)) uv_close(handle, nullptr);
      },
      nullptr);
  uv_run(&c->loop, UV_RUN_DEFAULT);
  uv_loop_close(&c->loop);
}

// The hello both ways and the first frame, then the terminal until the end.
void run_link(client* c, int fd) {
  uv_loop_init(&c->loop);
  uv_pipe_init(&c->loop, &c->host, 0);
  uv_pipe_open(&c->host, fd);
  c->host.data = c;
  uv_timer_init(&c->loop, &c->handshake_timer);
  c->handshake_timer.data = c;
  uv_timer_start(
      &c->handshake_timer,
      [](uv_timer_t* timer) {
        auto* c = static_cast<client*>(timer->data);
        c->timed_out = true;
        uv_stop(&c->loop);
      },
      handshake_ms, 0);
  // A host that refuses this console has said why before it closed: a
  // failed write of the hello is no reason not to read that.
  const std::string hello = console_link::encode_hello();
  uv_buf_t buf = uv_buf_init(const_cast<char*>(hello.data()), static_cast<unsigned>(hello.size()));
  uv_try_write(reinterpret_cast<uv_stream_t*>(&c->host), &buf, 1);
  uv_read_start(
      reinterpret_cast<uv_stream_t*>(&c->host),
      [](uv_handle_t*, size_t suggested, uv_buf_t* buf) {
        *buf = uv_buf_init(new char[suggested], static_cast<unsigned>(suggested));
      },
      on_read);
  uv_run(&c->loop, UV_RUN_DEFAULT);
}

// What the sysop reads once the terminal is given back; the exit status.
int report(const client& c, const std::string& dir) {
  if (c.terminal_on) {
    if (c.ended)
      std::fprintf(stderr, "bbs-host attach: the host has ended (%s)\n", c.reason.c_str());
    else
      std::fprintf(stderr, "bbs-host attach: detached; the host in %s goes on\n", dir.c_str());
    return 0;
  }
  if (!c.error.empty())
    fail(c.error);
  else if (c.ended)
    fail("the host let this console go: " + c.reason);
  else
    fail("the host did not answer within " + std::to_string(handshake_ms / 1000) + " seconds");
  return 1;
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
  const int fd = connect_to_host(options.dir);
  if (fd < 0) return 1;
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
    fail("standard input and output must be a terminal");
    ::close(fd);
    return 1;
  }
  // A host that let go is read about, not died of: libuv's writes raise
  // SIGPIPE on a closed socket.
  std::signal(SIGPIPE, SIG_IGN);
  auto c = std::make_unique<client>();
  c->terminal = options.terminal;
  run_link(c.get(), fd);
  close_all(c.get());
  return report(*c, options.dir);
}
