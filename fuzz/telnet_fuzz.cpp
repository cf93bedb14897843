// Any bytes from a telnet caller, through the host's real telnet line: one end
// of a socket pair is taken as a caller the way the listener takes an
// accepted connection, the other end sends the input in chunks while the
// host's loop runs, with the module loaded, hooked in and logging to disk.
// The caller reads what the host sends, or (when the first byte says so)
// never reads it. Whatever the bytes, the host must not crash, the output
// waiting for the caller stays within its bound, and when the caller hangs
// up the channel is vacant again with the connection closed.
//
// The first byte steers the caller: bit 0 never reads, bits 1-3 pick the
// chunk size, bit 4 hangs up with shutdown() before closing. The rest is
// what the caller sends.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "emulator/control.h"
#include "emulator/log_on_control.h"
#include "emulator/serial_control.h"
#include "emulator/session_control.h"
#include "emulator/telnet/telnet_server.h"
#include "fuzz/caller_host.h"
#include "fuzz/fuzz_directory.h"
#include "host/majorbbs.h"

namespace {

constexpr int channels = 4;
constexpr int turns_to_hang_up = 2000;
constexpr size_t chunk_sizes[] = {1, 3, 16, 64, 512, 4096, 16384, 65536};

void fail(const char* what) {
  std::fprintf(stderr, "telnet fuzz: %s\n", what);
  std::abort();
}

void read_everything(int fd) {
  char buffer[65536];
  while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
}

// The host's loop, once, with the clock moved on a little so that timers
// and the serial housekeeping run as they would; the password checks it
// handed to the workers are back before the next, so that a run depends on
// its input alone.
void turn() {
  emu::advance_ms(7);
  emu::poll();
  emu::finish_password_work();
}

void check_bounds(int16_t user) {
  if (emu::output_pending(user) > emu::output_capacity) fail("output past its bound");
  if (emu::telnet_connections() > 1) fail("more connections than callers");
  if (input_length < 0 || static_cast<size_t>(input_length) > emu::input_line_limit)
    fail("input length past the input buffer");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start_caller_host(channels);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool reads = (data[0] & 1) == 0;
  const size_t chunk = chunk_sizes[(data[0] >> 1) & 7];
  const bool shuts_down = (data[0] & 16) != 0;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const size_t count = size - 1;

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
    fail("no socket pair");
  const int caller = pair[0];
  const int16_t user = emu::adopt_telnet_caller(pair[1]);
  if (user < 0) fail("no free channel for the caller");

  size_t sent = 0;
  int stuck = 0;
  while (sent < count && stuck < 64) {
    const size_t n = count - sent < chunk ? count - sent : chunk;
    const ssize_t w = ::send(caller, bytes + sent, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w > 0) {
      sent += static_cast<size_t>(w);
      stuck = 0;
    } else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      break;  // the host hung up
    } else {
      ++stuck;
    }
    turn();
    if (reads) read_everything(caller);
    check_bounds(user);
  }
  for (int i = 0; i < 8; ++i) {
    turn();
    if (reads) read_everything(caller);
    check_bounds(user);
  }

  if (shuts_down) ::shutdown(caller, SHUT_WR);
  ::close(caller);
  int turns = 0;
  while ((emu::telnet_connections() != 0 || user_table[user].class_word != class_vacant ||
          emu::caller_attached(user)) &&
         turns++ < turns_to_hang_up)
    turn();
  if (emu::telnet_connections() != 0) fail("the connection outlived its caller");
  if (user_table[user].class_word != class_vacant || emu::caller_attached(user))
    fail("the channel stayed in use after the caller hung up");
  // The activity log and whatever else the input made start afresh; the
  // settings stay so that the host's own state is as before.
  std::remove("QD_VN.LOG");
  std::remove("QD_VN.OLD");
  return 0;
}
