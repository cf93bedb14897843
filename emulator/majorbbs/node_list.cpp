// The channels in use, read from the user table, the call times and the
// origins the transports noted.
#include "emulator/node_list.h"

#include "emulator/caller_audit.h"
#include "emulator/control.h"
#include "emulator/majorbbs/sessions.h"
#include "emulator/majorbbs/users.h"
#include "host/majorbbs.h"

namespace emu {

std::vector<node_entry> nodes_in_use() {
  std::vector<node_entry> nodes;
  for (int16_t u = 0; user_table != nullptr && u < channels_served(); ++u) {
    if (user_table[u].class_word == class_vacant) continue;
    node_entry node;
    node.user_number = u;
    node.channel = channel_words[u];
    if (user_table[u].class_word == class_on_line) node.user_id = user_id_of(u);
    node.where = sessions::doing(u);
    const std::string& transport = caller_transport(u);
    node.transport = !transport.empty() ? transport : sessions::simulated(u) ? "simulated" : "";
    node.address = caller_address(u);
    const users::call_time* t = users::call_time_of(u);
    node.since_ms = t->came_ms;
    node.last_input_ms = t->last_input_ms;
    nodes.push_back(std::move(node));
  }
  return nodes;
}

}  // namespace emu
