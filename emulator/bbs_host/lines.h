// The host program's callers: the telnet and SSH listeners and the simulated
// callers, and their command-line options.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/link/caller_link.h"
#include "emulator/log_on_control.h"

// A transport's listener as the command line sets it.
struct listener_option {
  std::string endpoint;  // ADDR:PORT
  bool off = false;
  CLI::Option* given = nullptr;  // given on the command line?
};

struct line_options {
  std::vector<listener_option> listeners;  // one per transport, in lines.cpp's order
  int callers = 0;
  int64_t seed = -1;                                           // -1: a seed of its own, printed
  int log_on_seconds = emu::default_log_on_seconds;            // 0: callers may idle at the prompts
  int log_ons_per_address = emu::default_log_ons_per_address;  // 0: no limit
  // Without a console to show a missing listener on, every listener not
  // turned off must start, the default ones too.
  bool every_listener_must_start = false;
};

// The warning for a listener outside 127.0.0.0/8: "... anyone who can reach
// it can EXPOSURE".
void warn_outside_loopback(const std::string& address, const std::string& exposure);

void add_line_options(CLI::App& app, line_options* options);
// Reads the account file, starts the host's modules (menu, teleconference,
// forums), the listeners and the callers. False and a message on failure. A
// default listener that cannot listen (the port is taken, or the SSH host key
// cannot be used) is only a warning, unless every listener must start.
bool start_lines(const line_options& options, std::string* error);
// Ends every call, callers told that the system is going down, with
// the simulated callers' tally (when they ran) among the host's messages.
void stop_lines(const line_options& options);
