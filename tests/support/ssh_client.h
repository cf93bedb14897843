// An SSH caller for the tests: Paramiko in a child process (ssh_bridge.py)
// that pins the host key, opens a pty and a shell and relays bytes both ways
// over pipes, so that a test drives it like a telnet client while the host's
// loop runs in the test's own process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/telnet_client.h"

namespace test {

class SshClient : public CallerClient {
 public:
  // Calls 127.0.0.1:port pinning the key in `pinned_key_file`; `options` go
  // to the bridge (--no-pty, --no-shell, --keyboard-interactive, --columns N,
  // --password-first PASSWORD, ...). Its
  // messages go to `log_file`.
  SshClient(uint16_t port, const std::string& pinned_key_file,
            const std::vector<std::string>& options = {},
            const std::string& log_file = "ssh_bridge.err");
  ~SshClient() override;
  SshClient(const SshClient&) = delete;
  SshClient& operator=(const SshClient&) = delete;

  bool started() const { return pid_ > 0; }
  bool send(const std::string& bytes) override;
  bool read_available() override;
  const std::string& text() const override { return text_; }
  void clear_text() override { text_.clear(); }
  bool closed_by_server() const override { return eof_; }
  // The caller hangs up: its channel closes in order.
  void close();
  // The connection ends with a reset, without a word of SSH.
  void reset();
  // `count` random bytes written onto the connection past SSH.
  void junk(int count);
  // The client never reads the channel again: once the window it gave (the
  // bridge's --window) is full, the host can send nothing more.
  void stop_reading();
  // The client reads the channel again (and so opens its window).
  void read_again();
  // The client's process stops, reading nothing from its socket, until
  // `resume`: the connection fills, however wide the window.
  void pause();
  void resume();
  // A window-change request.
  void resize(int columns, int rows);
  // `count` bytes on the channel, as if the host's window had no end.
  void flood(int count);
  // The shell request of a session called with --no-shell.
  void shell();
  // Waits for the bridge to end; its exit code (-1 when killed or not run).
  int wait_exit();

 private:
  pid_t pid_ = -1;
  int to_child_ = -1, from_child_ = -1, control_ = -1;
  bool eof_ = false;
  std::string text_;
};

}  // namespace test
