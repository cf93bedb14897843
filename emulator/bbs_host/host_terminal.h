// The host's own terminal console: the terminal front end on the host's
// loop, shown the console's frames and pressing its keys.
#pragma once

#include <string>

#include "emulator/terminal/terminal.h"

// Takes over the terminal for the console, standard error going to
// BBSHOST.ERR meanwhile; the audit echo to standard output goes off. False
// and a message when the terminal cannot be used.
bool start_host_terminal(terminal_options options, std::string* error);
