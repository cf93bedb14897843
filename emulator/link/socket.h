// The plain socket operations every transport (telnet, SSH) and the console
// socket share, non-blocking and without signals: a TCP listener, accepting,
// reading and writing. They know nothing of the host.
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

// The peer's IPv4 address as text, "" when it has none (a socket pair).
std::string peer_address(int fd);

// Outcome of a read: bytes read, or one of these.
inline constexpr ssize_t would_block = -1;
inline constexpr ssize_t closed = 0;
inline constexpr ssize_t failed = -2;  // reset or another error
ssize_t read_some(int fd, char* into, size_t size);
// Bytes written (0 when the socket is full), or failed.
ssize_t write_some(int fd, const char* bytes, size_t count);
// Waits up to timeout_ms until the socket can take more; false when it cannot.
bool wait_writable(int fd, int timeout_ms);
// Ends the sending side (the peer reads the end after everything sent) and
// throws away what the peer sent and nobody read, so that the close that
// follows does not reset the connection and lose what was sent last.
void end_sending(int fd);
void close_socket(int fd);

}  // namespace net
