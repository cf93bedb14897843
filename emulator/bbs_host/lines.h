// The host program's callers: the telnet listener and the simulated callers,
// their command-line options, and the loop's wait for the next caller event.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

#include "emulator/log_on_control.h"

struct line_options {
  std::string listen = "127.0.0.1:2323";
  bool no_telnet = false;
  int callers = 0;
  int64_t seed = -1;                                 // -1: a seed of its own, printed
  int log_on_seconds = emu::default_log_on_seconds;  // 0: callers may idle at the prompts
  CLI::Option* listen_option = nullptr;              // given on the command line?
};

void add_line_options(CLI::App& app, line_options* options);
// Reads the account file, starts the host's modules (menu, teleconference,
// forums), the listener and the callers. False and a message on failure. A
// default listener that cannot listen (the port is taken) is only a warning.
bool start_lines(const line_options& options, std::string* error);
// Waits at most `ms` for a caller's bytes (a plain sleep without telnet).
void wait_for_callers(int ms);
void stop_lines();
