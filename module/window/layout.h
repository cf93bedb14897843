// The window's geometry: where the channel pane ends and the data pane's
// header row lies for the current data-pane height.
#pragma once

#include <cstdint>

#include "common/monitor_state.h"

inline constexpr int first_pane_row = 3;

// The data pane's header row, 24 - data_pane_height. A height outside 5..20
// (only from a damaged settings file) is taken at its nearest limit, so the
// panes never reach outside rows 3..23.
inline int split_row() {
  int h = monitor_settings.data_pane_height;
  if (h < lowest_pane_height) h = lowest_pane_height;
  if (h > highest_pane_height) h = highest_pane_height;
  return 24 - h;
}

// Channel-pane rows: 3 to split row - 1.
inline int pane_rows() { return split_row() - first_pane_row; }
