// The node list: each channel in use with its caller's user-ID, activity,
// transport, address and times, read from the host's per-channel records.
#include "emulator/node_list.h"

#include "emulator/caller_audit.h"
#include "emulator/control.h"
#include "emulator/majorbbs/sessions.h"
#include "emulator/majorbbs/users.h"
#include "host/majorbbs.h"

namespace {

// A caller no transport noted is simulated load or one the host itself put
// on the channel (a test, the local console's own caller).
std::string transport_of(int16_t u) {
  const std::string& noted = emu::caller_transport(u);
  if (!noted.empty()) return noted;
  return sessions::simulated(u) ? "simulated" : "local";
}

emu::node node_of(int16_t u) {
  emu::node n;
  n.channel = channel_words[u];
  n.user_number = u;
  n.logging_on = user_table[u].class_word != class_on_line;
  if (!n.logging_on) n.user_id = user_id_of(u);
  n.where = sessions::doing(u);
  n.transport = transport_of(u);
  n.address = emu::caller_address(u);
  const users::call_time* t = users::call_time_of(u);
  n.since_ms = t->came_ms;
  n.last_input_ms = t->last_input_ms;
  return n;
}

}  // namespace

namespace emu {

std::vector<node> node_list() {
  std::vector<node> nodes;
  for (int16_t u = 0; user_table != nullptr && u < channel_count; ++u)
    if (user_table[u].class_word != class_vacant) nodes.push_back(node_of(u));
  return nodes;
}

}  // namespace emu
