// The module-wide state every part of the module reads: the view settings,
// their limits, and the names the module signs its lines with.
#pragma once

#include <cstdint>

#include "host/majorbbs.h"

// The view settings. Words 0-5 are what "QD_VN.CFG" stores; words 6 and 7
// come from "QD_VN.MCV" at every start.
struct settings_words {
  int16_t log_to_disk;       // 0 off, 1 on
  int16_t view;              // 0 two columns, 1 four columns
  int16_t channel_numbers;   // 0 line numbers, 1 channel numbers
  int16_t first_line[2];     // first user number shown, by view
  int16_t data_pane_height;  // 5 to 20 rows, header row included
  int16_t version_audit;     // option 3
  int16_t alternate_tc;      // option 4, full build only
};
static_assert(sizeof(settings_words) == 16, "eight 16-bit words");

inline constexpr int16_t saved_settings_size = 12;
inline constexpr const char* settings_file = "QD_VN.CFG";
inline constexpr const char* source_name = "qd_vn";
inline constexpr const char* product_name = "Vantor";
inline constexpr const char* product_version = "1.0";
// The data pane's height in rows, its header row included.
inline constexpr int16_t lowest_pane_height = 5;
inline constexpr int16_t highest_pane_height = 20;

extern settings_words monitor_settings;
extern int16_t settings_dirty;        // 1 when monitor_settings should be saved
extern char teleconference_name[32];  // full build: the teleconference's description
extern host_mcv* mcv_file;            // "QD_VN.MCV", open from start-up to shutdown
