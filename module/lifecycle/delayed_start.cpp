// The delayed start: patches the three host routines and, only when all three
// are patched, brings the monitor window to life under ALT-V.
#include "lifecycle/delayed_start.h"

#include "common/monitor_state.h"
#include "host/doscalls.h"
#include "host/majorbbs.h"
#include "intercept/hooks.h"
#include "intercept/patch_points.h"
#include "lifecycle/housekeeping.h"
#include "logs/activity_log.h"
#include "logs/error_log.h"
#include "window/cells.h"
#include "window/event_line.h"
#include "window/keys.h"
#include "window/layout.h"

host_screen console_screen_record = {"QD_VN.BIN",
                                     screen_bytes,
                                     key_alt_v,
                                     0,
                                     0,
                                     monitor_activate,
                                     monitor_key,
                                     monitor_refresh,
                                     {1, 0, 0, 0, 1, 1, 0, 0, 0, 0},
                                     last_column,
                                     last_row,
                                     {0, 0, 0, 0}};

namespace {

// One routine to patch: its export, its patch point and hook, and the line
// numbers and names its error lines carry.
struct patch_step {
  const char* export_name;
  patch_point* point;
  const void* hook;
  int proc_line;
  int point_line;
  const char* point_name;
};

// Looks the routine up in `module` and writes its jump. 0 on failure (after
// its error line), 1 when patched. A return code is kept as a signed word,
// so "rval = %d" prints it as the 16-bit host does (0xFFFF as -1).
int16_t patch_routine(module_handle module, const patch_step& step) {
  void* address = nullptr;
  int16_t rval = DosGetProcAddr(module, step.export_name, &address);
  if (rval != 0) {
    XW_log_error(product_name, product_version,
                 "%s: delayed_init(): line %d: DosGetProcAddr(\"%s\") failed: rval = %d",
                 source_name, step.proc_line, step.export_name, rval);
    return 0;
  }
  rval = XW_hp_get_patch_point(address, step.point);
  if (rval != 0) {
    XW_log_error(product_name, product_version,
                 "%s: delayed_init(): line %d: XW_hp_get_patch_point(%s) failed: rval = %d",
                 source_name, step.point_line, step.point_name, rval);
    return 0;
  }
  hp_save(step.point->saved, step.point);
  hp_set_jump(step.point, step.hook);
  return 1;
}

// 0 (after its error line) when the module's handle could not be had.
int16_t module_of(const char* name, int line, module_handle* module) {
  const int16_t rval = DosGetModHandle(name, module);
  if (rval == 0) return 1;
  XW_log_error(product_name, product_version,
               "%s: delayed_init(): line %d: DosGetModHandle(\"%s\") failed: rval = %d",
               source_name, line, name, rval);
  return 0;
}

int16_t install_hooks() {
  int16_t installed = 1;
  module_handle module = nullptr;
  if (!module_of("GALGSBL", 1504, &module) ||
      !patch_routine(module, {"_BTUSTS", &Btusts_Ptr, reinterpret_cast<const void*>(&btusts_hook),
                              1500, 1496, "Btusts_Ptr"}))
    installed = 0;
  if (!module_of("MAJORBBS", 1534, &module)) return 0;
  if (!patch_routine(module, {"_PACCIT", &Paccit_Ptr, reinterpret_cast<const void*>(&paccit_hook),
                              1518, 1514, "Paccit_Ptr"}))
    installed = 0;
  if (!patch_routine(module, {"_SHOCHL", &Shochl_Ptr, reinterpret_cast<const void*>(&shochl_hook),
                              1530, 1526, "Shochl_Ptr"}))
    installed = 0;
  return installed;
}

void blank_cells(uint8_t* buffer) {
  for (int i = 0; i < screen_bytes; i += 2) {
    buffer[i] = ' ';
    buffer[i + 1] = 7;
  }
}

void draw_starting_content() {
  // Every row the tallest data pane shows, its header row's included.
  for (int16_t row = 4; row < last_event_row; ++row) draw_empty_event_columns(row);
  draw_event_columns("----------", "--", "---");
  cell_printf(data_buffer, data_column, last_event_row, 15, "Starting Monitor");
}

}  // namespace

// Both back buffers, or neither: a monitor without them must not start.
int16_t allocate_back_buffers() {
  channel_buffer = static_cast<uint8_t*>(allocate(screen_bytes));
  data_buffer = static_cast<uint8_t*>(allocate(screen_bytes));
  if (channel_buffer != nullptr && data_buffer != nullptr) {
    blank_cells(channel_buffer);
    blank_cells(data_buffer);
    return 1;
  }
  if (channel_buffer != nullptr) release(channel_buffer);
  if (data_buffer != nullptr) release(data_buffer);
  channel_buffer = nullptr;
  data_buffer = nullptr;
  return 0;
}

// The operator's way, one Up key per row; monitor_key stops at the highest.
void replay_pane_height() {
  const int16_t height = monitor_settings.data_pane_height;
  monitor_settings.data_pane_height = lowest_pane_height;
  for (int16_t row = lowest_pane_height; row < height; ++row) monitor_key(key_up);
}

void delayed_init() {
  if (!install_hooks() || !allocate_back_buffers()) {
    audit("QD: Vantor Not Installed!", "QD: Error installing Vantor!");
    return;
  }
  draw_starting_content();
  if (monitor_settings.log_to_disk != 0)
    log_activity(activity_log_file, "-----------------------------", 0, 0, "Starting Monitor");
  screen_handle = register_console_screen(&console_screen_record);
  audit("QD: Vantor: Installed!", "QD: Vantor: Press ALT-V to activate.");
  screen_buffer = console_screen_cells(screen_handle);
  if (monitor_settings.log_to_disk != 0) {
    audit("QD: Vantor: Disk log on!", "QD: Vantor: Logging monitor activity to disk.");
    if (screen_buffer != nullptr)
      cell_printf(screen_buffer, indicator_column, status_row, logging_attribute, "%s",
                  logging_indicator);
  }
  replay_pane_height();
  call_after(save_interval_seconds, periodic_save);
}
