// Any bytes on the console socket. The first byte picks the chunk size; the
// rest is read as a host's stream and as a console's, where every message a
// reader hands out must encode back to the very bytes it came from, and
// then sent as a console through the host's real console socket, whose
// server must let a misbehaving console go without a crash and keep at most
// this one console attached.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "emulator/console_socket/console_server.h"
#include "emulator/console_socket/protocol.h"
#include "emulator/control.h"
#include "fuzz/fuzz_directory.h"

namespace {

constexpr size_t chunk_sizes[] = {
    1, 2, 3, 7, 64, 4003, 4096, console_link::largest_message_bytes, 65536};

void fail(const char* what) {
  std::fprintf(stderr, "console link fuzz: %s\n", what);
  std::abort();
}

std::string encoded(const console_link::message& m) {
  switch (m.type) {
    case console_link::kind::hello:
      return console_link::encode_hello(m.from);
    case console_link::kind::frame:
      return console_link::encode_frame(m.cells, m.size, m.at);
    case console_link::kind::bye:
      return console_link::encode_bye(m.reason);
    case console_link::kind::key:
      return console_link::encode_key(m.key);
    case console_link::kind::account: {
      std::string out;
      return console_link::encode_account(m.account, &out) ? out : "";
    }
    case console_link::kind::answer:
      return console_link::encode_answer(m.done, m.reason);
  }
  fail("a message of no known type handed out");
  return "";
}

void read_as(console_link::sender from, const std::string& bytes, size_t chunk) {
  console_link::reader in(from);
  std::string taken;  // the bytes of the messages handed out, re-encoded
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    in.push(bytes.data() + at, std::min(chunk, bytes.size() - at));
    console_link::message m;
    while (in.next(&m)) taken += encoded(m);
  }
  if (bytes.compare(0, taken.size(), taken) != 0) fail("a message does not encode back");
  if (!in.failed() && taken.size() + console_link::largest_message_bytes < bytes.size())
    fail("more than one message's bytes held without a failure");
}

int connect_console() {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, console_link::socket_name);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    fail("the console socket does not answer");
  return fd;
}

// The host takes a turn after every chunk, or after 256 bytes of small ones
// (the readers above try every split already).
void send_to_host(const std::string& bytes, size_t chunk) {
  const int fd = connect_console();
  size_t unpolled = 0;
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    const size_t count = std::min(chunk, bytes.size() - at);
    (void)!::send(fd, bytes.data() + at, count, MSG_NOSIGNAL);
    unpolled += count;
    if (unpolled < 256 && at + count < bytes.size()) continue;
    unpolled = 0;
    emu::poll();
    char drain[8192];
    while (::recv(fd, drain, sizeof drain, 0) > 0) {
    }
  }
  emu::poll();
  if (emu::attached_consoles() > 1) fail("more consoles attached than connected");
  ::close(fd);
  emu::poll();
  if (emu::attached_consoles() != 0) fail("a console that hung up is still attached");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    fuzz::working_directory();
    std::string error;
    if (!emu::start_console_socket(&error)) fail(error.c_str());
    return true;
  }();
  (void)started;
  if (size == 0) return 0;
  const size_t chunk = chunk_sizes[data[0] % std::size(chunk_sizes)];
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  read_as(console_link::sender::host, bytes, chunk);
  read_as(console_link::sender::console, bytes, chunk);
  send_to_host(bytes, chunk);
  return 0;
}
