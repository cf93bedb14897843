// Who is on the host's channels now, for the front ends that list them
// beside the console (the web console's /api/nodes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace emu {

struct node_entry {
  unsigned channel = 0;              // the channel-number word, shown in hex
  std::string user_id;               // "" until the caller is on line
  std::string doing;                 // "Logging on", "Teleconference", ...
  int64_t came_ms = 0, idle_ms = 0;  // when it connected, on the host's clock; since its last line
};

// Every channel that is not vacant, in channel order.
std::vector<node_entry> nodes_in_use();

}  // namespace emu
