// An SSH caller of a bbs-host on loopback, with libssh's client: the load
// benchmark's and the soak run's way in over SSH.
#pragma once

#include <libssh/libssh.h>

#include <string>

namespace loopback {

class ssh_caller {
 public:
  ssh_caller() = default;
  ~ssh_caller();
  ssh_caller(const ssh_caller&) = delete;
  ssh_caller& operator=(const ssh_caller&) = delete;

  // Connects to 127.0.0.1:port, checks the host key against `pinned_key`
  // (the host's SSHHOST.PUB line), authenticates with "none" and opens a
  // shell on an 80x25 pty. False and a message when any step fails.
  bool open(int port, const std::string& pinned_key, std::string* error);
  // The socket, to wait on for arrivals.
  int fd() const;
  // Sends all of `bytes`; false once the session failed.
  bool send(const std::string& bytes);
  // Appends what has arrived to `text`, without waiting; false once the
  // host closed the channel or the session failed.
  bool receive(std::string* text);
  // Ends the session at once, as a caller who hangs up.
  void close();

 private:
  ssh_session session_ = nullptr;
  ssh_channel channel_ = nullptr;
};

}  // namespace loopback
