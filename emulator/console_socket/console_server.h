// The console socket: the running host's console offered to `bbs-host
// attach` on a Unix-domain socket in its working directory. Every attached
// console sees the screen on the host's console and its keys go to that
// console in the order they arrive, as the keys of the host's own terminal.
#pragma once

#include <string>

namespace emu {

// Listens on console_link::socket_name in the current directory, readable
// and writable by the host's user only; a socket left by a host that ended
// is replaced. Registers the poller that serves the consoles on every turn
// of the host's loop. False and a message when the socket cannot be made
// (another host answers on it, or the name is taken by something else).
bool start_console_socket(std::string* error);
// Says `reason` to every attached console, lets them go and removes the
// socket. Safe to call when it never started.
void stop_console_socket(const std::string& reason);
// Consoles attached now (past their hello).
int attached_consoles();

}  // namespace emu
