// Who is on each channel in use, as values: for the main screen, the web
// view and whatever else publishes the host's state. Every routine runs on
// the host's loop thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace emu {

struct node {
  int channel = 0;            // the channel number (shown in hexadecimal, "0A")
  int16_t user_number = 0;    // the host's index of the channel
  bool logging_on = false;    // still logging on or signing up: no user-ID yet
  std::string user_id;        // "" while logging_on
  std::string where;          // what the caller is doing: "Main Menu", "Teleconference", ...
  std::string transport;      // "telnet", "SSH", "simulated"; "local" for the host's own
  std::string address;        // the caller's address, "" when none
  int64_t since_ms = 0;       // when the call began, on the host's clock (emu::clock_ms)
  int64_t last_input_ms = 0;  // the caller's last line, on the host's clock
};

// Every channel in use, in the order of the channels.
std::vector<node> node_list();

}  // namespace emu
