// The host as the caller-line fuzz targets (telnet, SSH) need it: the module
// loaded, hooked in and logging to disk, with one account to log on to.
#pragma once

namespace fuzz {

// Opens the working directory with logging on and a five-row data pane,
// gives the host `channels` channels, the account "Fuzz" (password
// "fuzz-password", hashed at the least cost), the teleconference and the
// forums, then starts the module and runs its delayed start. Aborts with a
// message when any of it fails, since no input could be tried.
void start_caller_host(int channels);

}  // namespace fuzz
