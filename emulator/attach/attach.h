// `bbs-host attach`: the terminal console of a host that runs elsewhere,
// through the console socket in its working directory. A client only: it
// starts and runs nothing of the emulated host.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "emulator/terminal/terminal.h"

struct attach_options {
  std::string dir;
  terminal_options terminal;
};

// The `attach` subcommand and its options.
CLI::App* add_attach_command(CLI::App& app, attach_options* options);
// The terminal console's options, the host's and attach's alike.
void add_terminal_options(CLI::App& app, terminal_options* options);
// Attaches the terminal on standard input and output to the host in
// options.dir until the sysop detaches or the host ends (both exit 0); a
// message and 1 when it cannot attach.
int run_attach(const attach_options& options);
