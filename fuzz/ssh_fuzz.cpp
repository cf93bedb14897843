// Whatever an SSH caller sends once the keys are agreed, through the host's
// real SSH line: one end of a socket pair is taken as a session the way the
// listener takes an accepted connection; on the other end libssh's own
// client makes the key exchange, authenticates, opens a shell on a pty and
// then does what the input says, while the host's loop runs with the module
// loaded, hooked in and logging to disk.
//
// Past the key exchange every packet is encrypted and authenticated, so raw
// bytes there would only ever meet the MAC check (libssh offers no "none"
// cipher to let them through). The input is therefore the client's side of
// the conversation: each step is a byte choosing what to send, and what
// follows it is that step's text or numbers. Whatever it is, the host must
// not crash, the output waiting for the caller stays within its bound, and
// when the caller hangs up the channel is vacant again with the session
// closed.
#include <fcntl.h>
#include <libssh/libssh.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "emulator/control.h"
#include "emulator/host_loop.h"
#include "emulator/log_on_control.h"
#include "emulator/serial_control.h"
#include "emulator/session_control.h"
#include "emulator/ssh/ssh_server.h"
#include "fuzz/caller_host.h"
#include "fuzz/fuzz_directory.h"
#include "host/majorbbs.h"

namespace {

constexpr int channels = 4;
constexpr int turns_to_agree = 4000;
constexpr int turns_to_hang_up = 2000;

void fail(const char* what) {
  std::fprintf(stderr, "ssh fuzz: %s\n", what);
  std::abort();
}

void turn() {
  emu::advance_ms(7);
  emu::poll();
  emu::finish_password_work();
}

// A turn for a client that waits on the host: it waits a millisecond at most
// for the host's sockets, or for a session the SSH exchange thread gives
// back (the set-up, and a renewal, go on beside the loop).
void waiting_turn() {
  emu::advance_ms(7);
  emu::wait_for_events(1);
  emu::serve_turn();
  emu::finish_password_work();
}

// Repeats a non-blocking client call, the host's loop turning between, until
// it is done; false when it fails or never finishes.
template <typename Call>
bool until_done(Call call) {
  for (int i = 0; i < turns_to_agree; ++i) {
    const int rc = call();
    if (rc != SSH_AGAIN) return rc == SSH_OK;
    waiting_turn();
  }
  return false;
}

// Reads what the host sent, as a caller who keeps up.
void read_everything(ssh_channel channel) {
  char buffer[16384];
  while (ssh_channel_read_nonblocking(channel, buffer, sizeof buffer, 0) > 0) {
  }
}

void check_bounds(int16_t user) {
  if (user >= 0 && emu::output_pending(user) > emu::output_capacity) fail("output past its bound");
  if (emu::ssh_sessions() > 1) fail("more sessions than callers");
  if (input_length < 0 || static_cast<size_t>(input_length) > emu::input_line_limit)
    fail("input length past the input buffer");
}

// The input, read a step at a time.
struct steps {
  const uint8_t* at;
  const uint8_t* end;
  bool more() const { return at < end; }
  uint8_t byte() { return at < end ? *at++ : 0; }
  int word() {
    const int high = byte();
    return high << 8 | byte();
  }
  std::string text(size_t most) {
    size_t n = byte() % (most + 1);
    if (n > static_cast<size_t>(end - at)) n = static_cast<size_t>(end - at);
    std::string s(reinterpret_cast<const char*>(at), n);
    at += n;
    return s;
  }
};

// One step of the client: typed bytes, a window change, a request the host
// refuses, a second channel, a keep-alive, or EOF (the caller hangs up).
// False once the client has hung up or its session failed.
bool take_step(steps& in, ssh_session session, ssh_channel channel) {
  switch (in.byte() % 8) {
    case 0:
    case 1:
    case 2: {
      const std::string typed = in.text(255);
      return ssh_channel_write(channel, typed.data(), static_cast<uint32_t>(typed.size())) >= 0;
    }
    case 3: {
      const int columns = in.word() - 1;  // -1 .. 65534
      const int rows = in.word() - 1;
      ssh_channel_change_pty_size(channel, columns, rows);
      return true;
    }
    case 4:
      ssh_channel_request_exec(channel, in.text(64).c_str());
      return true;
    case 5: {
      const std::string name = in.text(16);
      const std::string value = in.text(16);
      ssh_channel_request_env(channel, name.c_str(), value.c_str());
      return true;
    }
    case 6: {
      ssh_channel second = ssh_channel_new(session);
      if (second != nullptr) {
        ssh_channel_open_session(second);
        ssh_channel_free(second);
      }
      return true;
    }
    default:
      if (in.byte() & 1) {
        ssh_channel_send_eof(channel);
        return false;
      }
      ssh_send_ignore(session, in.text(64).c_str());
      return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start_caller_host(channels);
  std::string error;
  if (!emu::start_ssh("127.0.0.1", 0, &error)) fail(error.c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
    fail("no socket pair");
  if (!emu::adopt_ssh_caller(pair[1])) fail("the session was not taken");

  ssh_session session = ssh_new();
  const int verbosity = SSH_LOG_NOLOG;
  const bool no_config = false;
  ssh_options_set(session, SSH_OPTIONS_FD, &pair[0]);
  ssh_options_set(session, SSH_OPTIONS_HOST, "fuzz");
  ssh_options_set(session, SSH_OPTIONS_USER, "fuzz");
  ssh_options_set(session, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
  ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no_config);
  ssh_set_blocking(session, 0);
  ssh_channel channel = nullptr;
  const bool shell =
      until_done([&] { return ssh_connect(session); }) && until_done([&] {
        const int rc = ssh_userauth_none(session, nullptr);
        return rc == SSH_AUTH_SUCCESS ? SSH_OK : rc == SSH_AUTH_AGAIN ? SSH_AGAIN : SSH_ERROR;
      }) &&
      (channel = ssh_channel_new(session)) != nullptr &&
      until_done([&] { return ssh_channel_open_session(channel); }) &&
      until_done([&] { return ssh_channel_request_pty_size(channel, "ansi", 80, 25); }) &&
      until_done([&] { return ssh_channel_request_shell(channel); });
  if (!shell) fail("no shell after the key exchange");
  int16_t user = -1;
  for (int i = 0; i < 50 && user < 0; ++i) {
    waiting_turn();
    for (int16_t u = 0; u < channels; ++u)
      if (emu::caller_attached(u)) user = u;
  }
  if (user < 0) fail("the shell took no channel");

  steps in{data, data + size};
  bool calling = true;
  while (calling && in.more()) {
    calling = take_step(in, session, channel);
    for (int i = 0; i < 4; ++i) {
      turn();
      read_everything(channel);
      check_bounds(user);
    }
  }

  ssh_channel_free(channel);
  ssh_disconnect(session);
  ssh_free(session);
  // libssh mostly leaves a descriptor it was given open. Closed here, the
  // caller's end tells the host of the hang-up even when the client went in
  // the middle of a key renewal, sending no DISCONNECT. Only this thread
  // opens descriptors: the number is still the client's.
  if (::fcntl(pair[0], F_GETFD) != -1) ::close(pair[0]);
  int turns = 0;
  while ((emu::ssh_sessions() != 0 || user_table[user].class_word != class_vacant ||
          emu::caller_attached(user)) &&
         turns++ < turns_to_hang_up)
    waiting_turn();
  if (emu::ssh_sessions() != 0) fail("the session outlived its caller");
  if (user_table[user].class_word != class_vacant || emu::caller_attached(user))
    fail("the channel stayed in use after the caller hung up");
  std::remove("QD_VN.LOG");
  std::remove("QD_VN.OLD");
  return 0;
}
