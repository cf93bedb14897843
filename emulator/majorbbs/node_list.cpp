#include "emulator/node_list.h"

#include "emulator/control.h"
#include "emulator/majorbbs/sessions.h"
#include "emulator/majorbbs/users.h"
#include "host/majorbbs.h"

namespace emu {

std::vector<node_entry> nodes_in_use() {
  std::vector<node_entry> nodes;
  for (int16_t u = 0; user_table != nullptr && u < channels_served(); ++u) {
    if (user_table[u].class_word == class_vacant) continue;
    const users::call_time* t = users::call_time_of(u);
    node_entry node;
    node.channel = channel_words[u];
    if (user_table[u].class_word == class_on_line) node.user_id = user_id_of(u);
    node.doing = sessions::doing(u);
    node.came_ms = t->came_ms;
    node.idle_ms = clock_ms() - t->last_input_ms;
    nodes.push_back(std::move(node));
  }
  return nodes;
}

}  // namespace emu
