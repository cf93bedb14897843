// Telnet callers: a listener on the host's loop, one channel per
// connection (the lowest free user number), the protocol through libtelnet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "emulator/link/caller_link.h"

namespace emu {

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
