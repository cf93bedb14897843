// Any bytes as the settings file "QD_VN.CFG": loaded as start-up loads it,
// the window brought up the way the delayed start brings it up, both views
// drawn, every key of the key table pressed, then the shutdown. Nothing may
// read outside the host's user table (it holds exactly one record per
// channel) or the back buffers (screen_bytes each), and the file the shutdown writes
// back must be the seven header lines and the 12 saved bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/monitor_state.h"
#include "emulator/control.h"
#include "emulator/tele_control.h"
#include "fuzz/fuzz_directory.h"
#include "host/majorbbs.h"
#include "lifecycle/delayed_start.h"
#include "lifecycle/housekeeping.h"
#include "lifecycle/qd_vn.h"
#include "logs/error_log.h"
#include "window/cells.h"
#include "window/channel_views.h"
#include "window/keys.h"

namespace {

constexpr int channels = 40;
constexpr uint16_t keys[] = {key_escape, '?', key_f1, 'C',       'c',         'H',
                             'h',        'L', 'l',    key_alt_l, 'T',         't',
                             'V',        'v', key_up, key_down,  key_page_up, key_page_down};

void fail(const char* what) {
  std::fprintf(stderr, "settings fuzz: %s\n", what);
  std::abort();
}

// Callers of every class, in every module of the table, some in the
// teleconference, so that each kind of entry is drawn.
void set_up_host() {
  fuzz::working_directory();
  emu::set_channels(channels);
  for (int16_t u = 0; u < channels; ++u) {
    emu::user_setup s;
    s.class_word = static_cast<int16_t>(u % 5 == 0 ? 0 : u % 7 == 1 ? 1 : u % 11 == 3 ? 3 : 2);
    s.state = static_cast<int16_t>(u % 5);
    s.substate = static_cast<int16_t>(u % 4);
    s.user_id = "Caller" + std::to_string(u) + (u % 3 == 0 ? "WithAVeryLongUserId" : "");
    s.channel = static_cast<uint16_t>(u * 7 + 0xF0);
    s.colour_word = static_cast<int16_t>(u % 2 == 0 ? 0 : 0x1E);
    emu::set_user(u, s);
    emu::set_tele_channel(u, static_cast<uint16_t>(u % 3 == 0   ? u
                                                   : u % 3 == 1 ? 5000 + u
                                                                : 10000 + u));
  }
  emu::set_tele_channel_name(0, "Main");
  XW_log_init("QD_LOG.LOG", "Quadrel");
  screen_handle = register_console_screen(&console_screen_record);
  if (screen_handle <= 0) fail("no console screen");
}

// The options start-up reads before the settings file: the teleconference
// detail on, so that its entries are drawn too.
void set_options() {
  std::memset(&monitor_settings, 0, sizeof monitor_settings);
  monitor_settings.alternate_tc = 1;
  copy_text(teleconference_name, "Teleconference", sizeof teleconference_name);
}

void press_every_key() {
  for (uint16_t key : keys) {
    monitor_key(static_cast<int16_t>(key));
    if (box_shown != 0) monitor_key(0);  // the next key only takes the box away
  }
  for (int i = 0; i < 4; ++i) monitor_key(key_page_down);
  for (int i = 0; i < 4; ++i) monitor_key(key_page_up);
}

// The shutdown's file: seven lines, then exactly the 12 saved bytes.
void check_saved_file() {
  const std::string file = fuzz::read_bytes(settings_file);
  size_t at = 0;
  for (int line = 0; line < 7; ++line) {
    at = file.find('\n', at);
    if (at == std::string::npos) fail("fewer than seven header lines");
    ++at;
  }
  if (file.size() - at != static_cast<size_t>(saved_settings_size)) fail("block not 12 bytes");
  if (std::memcmp(file.data() + at, &monitor_settings, saved_settings_size) != 0)
    fail("block is not the settings");
  // And it loads back as the same six words.
  settings_words reloaded = {};
  if (XW_cfg_load(settings_file, &reloaded, saved_settings_size) != 1) fail("saved file refused");
  if (std::memcmp(&reloaded, &monitor_settings, saved_settings_size) != 0)
    fail("saved file loads back different");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  set_up_host();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::write_bytes(settings_file, data, size);
  std::remove("QD_LOG.LOG");
  box_shown = 0;
  XW_log_init("QD_LOG.LOG", "Quadrel");
  // Exact screen_bytes blocks: a cell outside them is a heap overflow.
  if (!allocate_back_buffers()) fail("no back buffers");
  set_options();
  load_saved_settings();
  screen_buffer = console_screen_cells(screen_handle);
  replay_pane_height();

  monitor_activate();
  for (int16_t form = 0; form < 2; ++form) {
    draw_two_column_view(form);
    draw_four_column_view(form);
  }
  copy_channel_pane();
  copy_data_pane();
  monitor_refresh();
  press_every_key();
  press_every_key();  // again, in the other view and number form

  shutdown();
  if (channel_buffer != nullptr || data_buffer != nullptr) fail("back buffers not freed");
  check_saved_file();
  return 0;
}
