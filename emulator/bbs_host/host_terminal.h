// The host's own terminal console: the terminal front end on the host's
// loop, shown the console's frames and pressing its keys.
#pragma once

#include <string>

#include "emulator/terminal/terminal.h"

// Takes over the terminal for the console, standard error going to
// BBSHOST.ERR meanwhile; the audit echo to standard output goes off. With
// `size_follows`, the console takes the terminal's size, now and on each
// resize. False and a message when the terminal cannot be used.
bool start_host_terminal(terminal_options options, bool size_follows, std::string* error);
