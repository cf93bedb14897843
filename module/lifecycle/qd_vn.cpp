// Start-up of the module and its settings file "QD_VN.CFG".
#include "lifecycle/qd_vn.h"

#include "common/files.h"
#include "common/monitor_state.h"
#include "lifecycle/delayed_start.h"
#include "lifecycle/housekeeping.h"
#include "logs/error_log.h"

// Slots 3, 7 and 9 are set before the host ever sees the record.
host_module module_record = {
    {},
    {nullptr, nullptr, host_status_default, nullptr, nullptr, nullptr, cleanup, nullptr, shutdown}};

#if QD_VN_FULL
namespace {

// Finds the teleconference by its description file; without one the
// teleconference detail is switched off for this run.
void find_teleconference() {
  if (file_exists("GALETL.MDF")) {
    copy_text(teleconference_name, mdf_description("GALETL.MDF"), sizeof teleconference_name);
  } else if (file_exists("GALTLC.MDF")) {
    copy_text(teleconference_name, mdf_description("GALTLC.MDF"), sizeof teleconference_name);
  } else {
    XW_log_error(product_name, product_version,
                 "init_MON(): No Teleconference found. Option VNALTTC disabled!");
    monitor_settings.alternate_tc = 0;
  }
}

}  // namespace
#endif

extern "C" void _INIT__MON() {
  copy_text(module_record.description, mdf_description("QD_VN.MDF"),
            sizeof module_record.description);
  register_module(&module_record);
  mcv_file = open_mcv("QD_VN.MCV");
  XW_log_init("QD_LOG.LOG", "Quadrel");
  monitor_settings.version_audit = yes_no_option(3);
  if (monitor_settings.version_audit) {
    audit("QD: Vantor v1.0", "QD: Vantor: Version 1.0 Initializing!");
  }
#if QD_VN_FULL
  monitor_settings.alternate_tc = yes_no_option(4);
  if (monitor_settings.alternate_tc) find_teleconference();
#endif
  load_saved_settings();
  call_after(1, delayed_init);
}

void load_saved_settings() {
  XW_cfg_load(settings_file, &monitor_settings, saved_settings_size);
  if (monitor_settings.data_pane_height < lowest_pane_height) {
    monitor_settings.data_pane_height = lowest_pane_height;
  }
  settings_dirty = 0;
}

namespace {

// A settings file that is there but cannot be written (read-only, not a
// plain file) is refused as before rather than replaced.
bool settings_writable(const char* path) {
  if (find_file(path, 0x10) == 0) return true;
  host_stream* existing = open_stream(path, "r+");
  if (existing == nullptr) return false;
  close_stream(existing);
  return true;
}

// Writes the header and the block; false when any write or the close failed.
bool write_settings(host_stream* file, const char* path, const void* block, int16_t size) {
  bool written = stream_printf(file, ":\n") >= 0;
  written = stream_printf(file, ": File: %s\n", path) >= 0 && written;
  written = stream_printf(file, ": Date: %s\n", date_text(today())) >= 0 && written;
  written = stream_printf(file, ":\n") >= 0 && written;
  written =
      stream_printf(file, ": Comments: This file contains configuration information for the %s.\n",
                    product_name) >= 0 &&
      written;
  written = stream_printf(file, ":           Please do not delete or modify. Thank you.\n") >= 0 &&
            written;
  written = stream_printf(file, ":\n") >= 0 && written;
  if (size > 0) written = stream_write(block, static_cast<size_t>(size), 1, file) == 1 && written;
  return close_stream(file) == 0 && written;
}

}  // namespace

// The new settings are written beside the old file and renamed over it only
// once every byte is on disk: a full disk or a failed write keeps the last
// good settings instead of leaving a truncated file behind.
int16_t XW_cfg_save(const char* path, const void* block, int16_t size) {
  char partial[96];
  copy_text(partial, format_text("%s.NEW", path), sizeof partial);
  host_stream* file = settings_writable(path) ? open_stream(partial, "w") : nullptr;
  if (file == nullptr) {
    XW_log_error(product_name, product_version,
                 "%s: XW_cfg_save(): line %d: Could not open \"%s\" for writing!", source_name, 186,
                 path);
    return 0;
  }
  if (!write_settings(file, path, block, size)) {
    delete_file(partial);
    XW_log_error(product_name, product_version,
                 "%s: XW_cfg_save(): line %d: Could not write \"%s\"!", source_name, 192, path);
    return 0;
  }
  if (rename_file(partial, path) != 0) {
    delete_file(partial);
    XW_log_error(product_name, product_version,
                 "%s: XW_cfg_save(): line %d: Could not rename \"%s\" to \"%s\"!", source_name, 197,
                 partial, path);
    return 0;
  }
  return 1;
}

int16_t XW_cfg_load(const char* path, void* block, int16_t size) {
  const size_t bytes = static_cast<size_t>(size < 0 ? 0 : size);
  fill_bytes(block, bytes, 0);
  host_stream* file = open_stream(path, "r");
  if (file == nullptr) {
    XW_log_error(product_name, product_version,
                 "%s: XW_cfg_load(): line %d: Could not open \"%s\" for reading!", source_name, 212,
                 path);
    return 0;
  }
  // Any seven lines are the header; only whether the seventh arrived counts.
  char line[128];
  char* seventh = nullptr;
  for (int i = 0; i < 7; ++i) seventh = stream_gets(line, 126, file);
  if (seventh == nullptr) {
    XW_log_error(product_name, product_version,
                 "%s: XW_cfg_load(): line %d: Bad configuration file?", source_name, 209);
    close_stream(file);
    return 0;
  }
  // Byte by byte, so that a short block keeps what it has and the rest stays zero.
  stream_read(block, 1, bytes, file);
  close_stream(file);
  return 1;
}
