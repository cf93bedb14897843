// What the host calls once the monitor runs: the periodic save, the nightly
// rotation of the activity log and the shutdown.
#include "lifecycle/housekeeping.h"

#include "common/files.h"
#include "common/monitor_state.h"
#include "lifecycle/qd_vn.h"
#include "logs/activity_log.h"
#include "logs/error_log.h"
#include "window/cells.h"

namespace {

constexpr const char* rotated_log_file = "QD_VN.OLD";

// Lines 2 and 5 of the activity log have fixed widths, so the rotated file
// gets its own name and comment without a byte of the rest moving.
void rewrite_rotated_header() {
  host_stream* file = open_stream(rotated_log_file, "r+");
  if (file == nullptr) {
    XW_log_error(product_name, product_version,
                 "%s: cleanup(): line %d: Could not open \"%s\" for update!", source_name, 1641,
                 rotated_log_file);
    return;
  }
  char line[256];
  stream_gets(line, 254, file);
  stream_seek(file, 0, 1);
  stream_printf(file, ": File: %-12.12s\n", rotated_log_file);
  stream_flush(file);
  stream_gets(line, 254, file);
  stream_gets(line, 254, file);
  stream_seek(file, 0, 1);
  stream_printf(file, "%-75.75s\n",
                ": Comments: Yesterday's log file from the Vantor's monitor window.");
  close_stream(file);
}

}  // namespace

void periodic_save() {
  if (settings_dirty) {
    XW_cfg_save(settings_file, &monitor_settings, saved_settings_size);
    settings_dirty = 0;
  }
  call_after(save_interval_seconds, periodic_save);
}

void cleanup() {
  if (monitor_settings.version_audit) {
    audit("QD: Vantor: Clean up!", "QD: Vantor: Version 1.0 nightly clean up!");
  }
  delete_file(rotated_log_file);
  const bool had_log = file_exists(activity_log_file);
  const bool rotated = rename_file(activity_log_file, rotated_log_file) == 0;
  if (had_log && !rotated) {
    // Deleting the log now would lose the whole day: it stays for tomorrow.
    XW_log_error(product_name, product_version,
                 "%s: cleanup(): line %d: Could not rename \"%s\" to \"%s\"!", source_name, 1629,
                 activity_log_file, rotated_log_file);
  }
  if (file_exists(rotated_log_file)) rewrite_rotated_header();
  if (rotated || !had_log) delete_file(activity_log_file);
}

void shutdown() {
  if (monitor_settings.version_audit) {
    audit("QD: Vantor: Shut Down!", "QD: Vantor: Version 1.0 shutting down!");
  }
  if (mcv_file != nullptr) {
    close_mcv(mcv_file);
    mcv_file = nullptr;
  }
  // The hooks stay patched; with the buffers gone they only call their routines.
  if (data_buffer != nullptr) {
    release(data_buffer);
    data_buffer = nullptr;
  }
  if (channel_buffer != nullptr) {
    release(channel_buffer);
    channel_buffer = nullptr;
  }
  XW_cfg_save(settings_file, &monitor_settings, saved_settings_size);
  XW_log_reset();
}
