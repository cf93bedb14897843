// What the load benchmark and the soak run share: a bbs-host started as a
// child with its telnet listener on a free loopback port, telnet clients of
// it, and small figures.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace loopback {

std::string read_file(const std::string& name);
// The value at fraction p (0 to 1) of the sorted values; 0 when empty.
double percentile(std::vector<double> values, double p);

// What a client receives with the telnet commands taken out; IAC IAC is 0xFF.
struct telnet_text {
  std::string text;
  int state = 0;
  void take(const char* bytes, size_t n);
};

// Starts `host` with `arguments` (and --listen 127.0.0.1:0), standard error
// to `error_file`, and waits until it listens. The port, or 0 (and the child
// stopped) when it does not listen in ten seconds.
int start_host(const std::string& host, const std::vector<std::string>& arguments,
               const std::string& error_file, pid_t* pid);
// A non-blocking TCP connection to 127.0.0.1:port without Nagle's delay; -1 on failure.
int connect_to(int port);
// Sends all of `s`, waiting while the socket is full; false once it fails.
bool send_all(int fd, const std::string& s);

}  // namespace loopback
