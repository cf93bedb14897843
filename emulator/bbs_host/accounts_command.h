// `bbs-host accounts`: the sysop's tool for the callers' accounts in a
// working directory, whether a host runs there or not.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

struct accounts_options {
  std::string dir;
  std::string user_id;
  CLI::App* list = nullptr;  // the subcommands, to tell which was given
  CLI::App* lock = nullptr;
  CLI::App* unlock = nullptr;
  CLI::App* remove = nullptr;
  CLI::App* reset = nullptr;
};

// The `accounts` subcommand, its --dir and its own subcommands.
CLI::App* add_accounts_command(CLI::App& app, accounts_options* options);
// Lists or changes the accounts of options.dir: through the running host
// when one holds the directory, else in the account file itself. 0 when
// done; 1 after a message naming the user-ID or file at fault.
int run_accounts(const accounts_options& options);
