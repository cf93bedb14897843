// A caller's line to a bbs-host on loopback, over telnet or SSH (libssh's
// client): how the load benchmark and the soak run call in.
#pragma once

#include <libssh/libssh.h>

#include <memory>
#include <string>

#include "tools/common/loopback_host.h"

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
  // Whether libssh holds bytes it has yet to send: what it answered while
  // reading (a key exchange the host began) goes at its next call.
  bool sending() const;
  // Ends the session at once, as a caller who hangs up.
  void close();

 private:
  ssh_session session_ = nullptr;
  ssh_channel channel_ = nullptr;
};

// One caller's connection, whichever way it came in.
class caller_line {
 public:
  // A telnet connection to 127.0.0.1:port; false when it cannot be made.
  bool open_telnet(int port);
  // An SSH session (ssh_caller::open); false and a message on failure.
  bool open_ssh(int port, const std::string& pinned_key, std::string* error);
  bool is_open() const { return fd_ >= 0 || ssh_ != nullptr; }
  // The socket to wait on for arrivals.
  int fd() const;
  // Sends all of `bytes`; false once the connection failed.
  bool send(const std::string& bytes);
  // Takes in what has arrived, without waiting; false once the host closed.
  // `readable`: the socket polled readable (libssh may hold arrivals it read
  // while setting up or sending, or answers to send from its last read, and
  // is asked then too).
  bool receive(telnet_text& into, bool readable = true);
  // Hangs up.
  void close();
  ~caller_line() { close(); }

 private:
  int fd_ = -1;
  std::unique_ptr<ssh_caller> ssh_;
  bool may_hold_arrivals_ = false;
};

}  // namespace loopback
