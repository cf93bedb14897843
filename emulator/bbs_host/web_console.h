// The host program's web console: its command-line options, the TLS files
// BBSHOST.CFG names, and its start with the URL the sysop opens.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

struct web_options {
  std::string endpoint = "127.0.0.1:8023";
  bool off = false;
  bool read_only = false;
  CLI::Option* given = nullptr;  // --web on the command line?
  std::string certificate, key;  // from BBSHOST.CFG
};

void add_web_options(CLI::App& app, web_options* options);
// Makes or reads the token and starts listening, then names the URL with the
// token among the host's messages. An address outside the loopback network
// without TLS, half of TLS's files, or a --web given that cannot listen,
// fails (false and a message); the default that cannot listen is a warning.
bool start_web_console(const web_options& options, bool must_start, std::string* error);
void stop_web_console();
