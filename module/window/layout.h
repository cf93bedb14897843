// The window's geometry: where the panes, the info box, the data pane's
// event columns and the status row's indicator lie, and the frame's colour.
#pragma once

#include <cstdint>

#include "common/monitor_state.h"
#include "host/majorbbs.h"

inline constexpr int first_pane_row = 3;

// The data pane's header row, last_row - data_pane_height. A height outside 5..20
// (only from a damaged settings file) is taken at its nearest limit, so the
// panes never reach outside rows 3..23.
inline int split_row() {
  int h = monitor_settings.data_pane_height;
  if (h < lowest_pane_height) h = lowest_pane_height;
  if (h > highest_pane_height) h = highest_pane_height;
  return last_row - h;
}

// Channel-pane rows: 3 to split row - 1.
inline int pane_rows() { return split_row() - first_pane_row; }

// The double-line frame and the data pane's header lines.
inline constexpr int16_t frame_attribute = 27;

// The info box over the panes: rows 5-20, columns 10-69.
inline constexpr int16_t box_top = 5;
inline constexpr int16_t box_bottom = 20;
inline constexpr int16_t box_left = 10;
inline constexpr int16_t box_right = 69;

// Every event enters the data pane on its last row, which scrolls up. An
// event row holds the user (columns 1-10), a bar (11), the channel (12-13),
// a bar (14), the status (15-17), a bar (18) and the data (19-77).
inline constexpr int16_t last_event_row = 23;
inline constexpr int16_t user_column = 1;
inline constexpr int user_width = 10;
inline constexpr int16_t channel_column = 12;
inline constexpr int16_t status_column = 15;
inline constexpr int16_t data_column = 19;
inline constexpr int data_width = 59;
inline constexpr int16_t bar_columns[] = {11, 14, 18};
inline constexpr int16_t bar_attribute = 11;

// The status row, and " Logging to Disk " on it while logging is on.
inline constexpr int16_t status_row = last_row;
inline constexpr int16_t indicator_column = 31;
inline constexpr int16_t logging_attribute = 207;
inline constexpr const char* logging_indicator = " Logging to Disk ";
