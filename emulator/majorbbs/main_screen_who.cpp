// Who is on, as the main screen lists it: the node list's values in columns
// that share out the console's width, the user-ID and the address taking
// the room a wider console has, the arrival's clock time where it fits.
#include "emulator/majorbbs/main_screen_who.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "emulator/control.h"
#include "emulator/majorbbs/main_screen_commands.h"
#include "emulator/node_list.h"

namespace main_screen {
namespace {

// The columns' widths: the narrowest and the widest each of the growing
// ones takes; the others are as wide as what they show can be.
constexpr int channel_width = 2, transport_width = 9, time_width = 8;
constexpr int least_user_id = 13, most_user_id = 29;
constexpr int least_where = 14, most_where = 20;
constexpr int least_address = 15, most_address = 39;  // an IPv6 address, whole

struct widths {
  int user_id = least_user_id, where = least_where, address = least_address;
  bool came = false;  // the arrival's clock time
};

// Shares out `width`: the fixed columns and the growing ones at their
// least, then the arrival, then the user-ID, the address and the activity
// up to their most, in that order.
widths widths_for(int width) {
  widths w;
  int room = width - (channel_width + 2 + transport_width + 1 + 2 * (time_width + 1)) -
             (least_user_id + 1 + least_where + 1 + least_address);
  if (room >= time_width + 1) {
    w.came = true;
    room -= time_width + 1;
  }
  for (int* grow : {&w.user_id, &w.address, &w.where}) {
    const int most = grow == &w.user_id   ? most_user_id
                     : grow == &w.address ? most_address
                                          : most_where;
    const int more = std::clamp(room, 0, most - *grow);
    *grow += more;
    room -= more;
  }
  return w;
}

// `text` in `width` cells: padded on the right, or on the left when
// `right_aligned`; cut at the end, or with `keep_end` at the start after a
// "<" that says its start is out of view.
std::string fitted(const std::string& text, int width, bool right_aligned = false,
                   bool keep_end = false) {
  const size_t room = static_cast<size_t>(width);
  if (text.size() > room) {
    return keep_end ? "<" + text.substr(text.size() - (room - 1)) : text.substr(0, room);
  }
  const std::string pad(room - text.size(), ' ');
  return right_aligned ? pad + text : text + pad;
}

struct row_texts {
  std::string channel, user_id, where, transport, address, came, on_line, idle;
};

std::string who_line(const row_texts& t, const widths& w) {
  std::string line = fitted(t.channel, channel_width) + "  " + fitted(t.user_id, w.user_id) + " " +
                     fitted(t.where, w.where) + " " + fitted(t.transport, transport_width) + " " +
                     fitted(t.address, w.address, false, true);
  if (w.came) line += " " + fitted(t.came, time_width, true);
  return line + " " + fitted(t.on_line, time_width, true) + " " + fitted(t.idle, time_width, true);
}

row_texts texts_of(const emu::node& n, int64_t now) {
  char channel[8];
  std::snprintf(channel, sizeof channel, "%02X", static_cast<unsigned>(n.channel));
  return {channel,
          n.user_id,
          n.where,
          n.transport,
          n.address,
          clock_text(n.since_ms),
          duration_text(now - n.since_ms),
          duration_text(now - n.last_input_ms)};
}

}  // namespace

void draw_who_is_on(const canvas& c, const std::vector<emu::node>& nodes, int header_row, int rows,
                    int* first) {
  const int count = static_cast<int>(nodes.size());
  if (*first >= count) *first = 0;
  const widths w = widths_for(c.width());
  c.put(1, header_row, header_colour,
        who_line({"Ch", "User-ID", "Where", "Via", "Address", "Came", "On line", "Idle"}, w));
  if (count > rows) {
    char page[48];
    std::snprintf(page, sizeof page, "Callers %d-%d of %d, PgUp PgDn", *first + 1,
                  std::min(*first + rows, count), count);
    c.put(c.size.columns - 1 - static_cast<int>(std::string(page).size()), header_row + rows + 1,
          header_colour, page);
  }
  if (nodes.empty()) c.put(1, header_row + 1, quiet_colour, "Nobody is on.");
  const int64_t now = emu::clock_ms();
  for (int i = 0; i < rows && *first + i < count; ++i)
    c.put(1, header_row + 1 + i, text_colour, who_line(texts_of(nodes[*first + i], now), w));
}

int64_t who_is_on_changes_ms(int64_t now_ms) {
  int64_t next = INT64_MAX;
  // A whole second more of idle time, or of time on line.
  for (const emu::node& n : emu::node_list()) {
    for (const int64_t since : {n.last_input_ms, n.since_ms}) {
      const int64_t elapsed = now_ms - since;
      if (elapsed >= 0) next = std::min(next, now_ms + 1000 - elapsed % 1000);
    }
  }
  return next;
}

}  // namespace main_screen
