// The module's start-up, settings and lifecycle: the state every other part
// of the module reads, and the routines the host calls.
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
// How often periodic_save looks for changed settings.
inline constexpr int16_t save_interval_seconds = 61;

extern settings_words monitor_settings;
extern int16_t settings_dirty;        // 1 when monitor_settings should be saved
extern char teleconference_name[32];  // full build: the teleconference's description
extern host_mcv* mcv_file;            // "QD_VN.MCV", open from start-up to shutdown
extern host_module module_record;     // the module record handed to the host

extern "C" __attribute__((visibility("default"))) void _INIT__MON();

// Writes the settings file: seven header lines, then `size` bytes of `block`,
// through a file beside it ("QD_VN.CFG.NEW") renamed over it. 1 when written;
// 0 and one error line when it could not be, with the old file kept.
int16_t XW_cfg_save(const char* path, const void* block, int16_t size);
// Zeroes `size` bytes of `block`, then fills them from the settings file.
// 1 when the block was read, 0 (and an error line) otherwise.
int16_t XW_cfg_load(const char* path, void* block, int16_t size);
// 1 when a plain file of that name exists, else 0.
int16_t file_exists(const char* name);
// Start-up's load of words 0-5 from the settings file: a pane height below
// the lowest (or none at all) is taken as the lowest, and the settings count
// as saved.
void load_saved_settings();

// Brings the monitor to life one second after start-up (patches, buffers,
// the console screen under ALT-V).
void delayed_init();
// Every 61 seconds: saves the settings when they changed.
void periodic_save();
// Nightly: rotates "QD_VN.LOG" into "QD_VN.OLD".
void cleanup();
// At the host's shutdown: frees the buffers, saves the settings.
void shutdown();
