// The few socket operations the telnet line needs, non-blocking and without
// signals: a TCP listener, accepting, reading, writing and waiting.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace net {

// Whether `address` is an IPv4 address in 127.0.0.0/8.
bool is_loopback(const std::string& address);
// "ADDR:PORT" split; false when it is not an IPv4 address and a port 0-65535.
bool parse_endpoint(const std::string& text, std::string* address, uint16_t* port);
// A non-blocking listener on address:port (port 0: the system picks one).
// -1 and a message on failure.
int listen_tcp(const std::string& address, uint16_t port, std::string* error);
uint16_t local_port(int fd);
// A connection waiting on the listener, made non-blocking with a small send
// buffer; -1 when there is none.
int accept_connection(int listener);

// Outcome of a read: bytes read, or one of these.
inline constexpr ssize_t would_block = -1;
inline constexpr ssize_t closed = 0;
inline constexpr ssize_t failed = -2;  // reset or another error
ssize_t read_some(int fd, char* into, size_t size);
// Bytes written (0 when the socket is full), or failed.
ssize_t write_some(int fd, const char* bytes, size_t count);
void close_socket(int fd);

// Sockets polled together, each for reading, writing, both or neither (a
// closed or failed socket is ready all the same).
struct poll_set {
  static constexpr size_t capacity = 512;
  int fds[capacity];
  bool read[capacity], write[capacity];
  bool ready[capacity];  // what the last poll found
  size_t count = 0;
  // Adds a socket unless the set is full; its index, or capacity.
  size_t add(int fd, bool for_reading, bool for_writing);
  bool is_ready(size_t index) const { return index < count && ready[index]; }
};
// Waits at most `timeout_ms` (0: not at all) for any socket of the set to be
// ready, and marks those that are.
void poll_sockets(poll_set* set, int timeout_ms);

}  // namespace net
