// Telnet callers: a listener on the host's loop, one channel per
// connection (the lowest free user number), the protocol through libtelnet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "emulator/link/caller_link.h"

namespace emu {

inline constexpr const char* crowd_message =
    "Too many callers from your address are logging on. Please call again later.";
// Callers from one address that may be logging on or signing up at once;
// one more is told crowd_message and closed. 0: no limit. Callers from
// 127.0.0.1 (the host's own tools, and callers through a tunnel, which has
// limits of its own) and from no address are never counted.
inline constexpr int default_log_ons_per_address = 4;
void set_log_ons_per_address(int limit);

// Listens on address:port (port 0: any free port) on the host's loop. False
// and a message when it cannot listen.
bool start_telnet(const std::string& address, uint16_t port, std::string* error);
// Takes a connected, non-blocking stream socket as a caller, as the listener
// does with each connection it accepts (the same negotiation, the same
// channel); without a free channel the caller is told so and the socket
// closed. The channel's user number, or -1. Also the way in for a socket
// pair in tests and the fuzz target.
int16_t adopt_telnet_caller(int fd);
uint16_t telnet_port();  // the port listened on, 0 when not listening
size_t telnet_connections();
// The most bytes any connection holds unsent (output and telnet commands).
size_t telnet_largest_unsent();
// Closes every connection (their carriers drop) and the listener. With a
// notice, every caller is sent it as one line first, after what was already
// on its way, and it is flushed (for at most a few seconds in all).
void stop_telnet(const std::string& notice = "");

}  // namespace emu
