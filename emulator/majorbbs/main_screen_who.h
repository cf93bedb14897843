// The main screen's list of who is on: a row per channel in use with its
// user-ID, activity, transport, address, arrival, time on line and idle
// time, the columns as wide as the console lets them. Internal to MAJORBBS.
#pragma once

#include <cstdint>
#include <vector>

#include "emulator/majorbbs/screen_canvas.h"
#include "emulator/node_list.h"

namespace main_screen {

// Draws the headings on `header_row`, then the callers of `nodes` (the
// node list) from the `first`-th (0 when that is past the end) on the
// `rows` rows under it, and a paging note on the row after them when not
// all fit.
void draw_who_is_on(const canvas& c, const std::vector<emu::node>& nodes, int header_row, int rows,
                    int* first);
// When, after `now_ms`, an idle time or time on line the list shows next
// ticks over; INT64_MAX when nobody is on.
int64_t who_is_on_changes_ms(int64_t now_ms);

}  // namespace main_screen
