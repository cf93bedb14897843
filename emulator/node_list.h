// Who is on each of the host's channels, as the main screen's "who is on"
// tells it, for what shows the host's callers elsewhere (the publisher's
// node topics).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace emu {

struct node_entry {
  int16_t user_number = 0;
  uint16_t channel = 0;   // the channel-number word
  std::string user_id;    // "" until the caller is on line
  std::string where;      // "Logging on", "Main menu", "Teleconference", ...
  std::string transport;  // "telnet", "SSH" or "simulated"
  std::string address;    // "" when the transport has none
  int64_t since_ms = 0;   // the call's start on the host's clock
  int64_t last_input_ms = 0;
};

// Every channel that is not vacant, in channel order.
std::vector<node_entry> nodes_in_use();

}  // namespace emu
