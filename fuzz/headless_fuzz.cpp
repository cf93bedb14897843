// The headless console's script reader on any bytes, one line at a time, with
// the monitor window registered under ALT-V so that keys reach its routines.
// Snapshots land in the fuzz working directory and are removed after each
// input.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/monitor_state.h"
#include "emulator/bbs_host/headless.h"
#include "emulator/control.h"
#include "fuzz/fuzz_directory.h"
#include "host/majorbbs.h"
#include "lifecycle/delayed_start.h"
#include "window/cells.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::working_directory();
  emu::set_channels(16);
  emu::set_user(2, {.class_word = class_on_line, .state = 1, .user_id = "Alice", .channel = 0x0a});
  emu::set_user(5, {.class_word = class_logging_on, .user_id = "", .channel = 0x11});
  monitor_settings.data_pane_height = 5;
  if (!allocate_back_buffers()) std::abort();
  screen_handle = register_console_screen(&console_screen_record);
  if (screen_handle <= 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string script(reinterpret_cast<const char*>(data), size);
  int number = 0;
  for (size_t at = 0; at <= script.size();) {
    size_t end = script.find('\n', at);
    if (end == std::string::npos) end = script.size();
    headless_command(script.substr(at, end - at), ++number);
    at = end + 1;
  }
  fuzz::remove_strays();
  return 0;
}
