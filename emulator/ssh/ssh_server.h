// SSH callers: a listener beside telnet, one serial channel per session with
// a terminal and a shell (the lowest free channel), the protocol through
// libssh in non-blocking server mode, each session's socket watched by the
// host's loop.
//
// Callers authenticate to the BBS itself, at its "User-ID (or NEW): " and
// "Password: " prompts inside the encrypted channel, where the host checks
// the password and the monitor shows its marker. SSH authentication is
// therefore "none" (or keyboard-interactive with no prompt, for clients that
// insist): no SSH password is ever asked for, so no BBS password can go
// where the monitor would not see it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "emulator/ssh/host_key.h"

namespace emu {

// A session that has no channel this long after connecting (key exchange,
// authentication and the shell request still to come) is closed.
inline constexpr int64_t ssh_setup_limit_ms = 30 * 1000;
// Sessions that are not on a channel yet at once (an authenticated session
// that has not asked for its shell among them); connections past this are
// closed at once, so that a connect burst cannot exhaust the host. Those
// from one address are held to the limit on callers logging on from one
// address (emu::over_address_limit) as well.
inline constexpr size_t ssh_setup_limit = 64;

// Reads or makes the host key in the working directory (host_key.h) and
// listens on address:port (port 0: any free port). False and a message when
// either fails.
bool start_ssh(const std::string& address, uint16_t port, std::string* error);
// Takes a connected, non-blocking stream socket as a new session, as the
// listener does with each connection (also the way in for the fuzz target).
// False when the session cannot be set up; the socket is then closed.
bool adopt_ssh_caller(int fd);
uint16_t ssh_port();  // the port listened on, 0 when not listening
// The host key's "SHA256:..." fingerprint; empty until start_ssh succeeded.
const std::string& ssh_fingerprint();
// What the sysop should hear of the host key in use (host_key_warning);
// empty when there is nothing to say or SSH is not started.
const std::string& ssh_host_key_warning();
size_t ssh_sessions();  // every connection, on a channel or not yet
// Closes every session (their carriers drop) and the listener. With a
// notice, every caller on a channel is sent it as one line first, after what
// was already on its way, and the clients are given a few seconds to take it.
void stop_ssh(const std::string& notice = "");

}  // namespace emu
