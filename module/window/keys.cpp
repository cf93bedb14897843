// The monitor window's console-screen routines and its key table: one entry
// a key, which the dispatcher and the help box both read.
#include "window/keys.h"

#include "common/monitor_state.h"
#include "host/majorbbs.h"
#include "window/cells.h"
#include "window/channel_views.h"
#include "window/info_screens.h"
#include "window/layout.h"

namespace {

// The info box goes with the next key, which does nothing else.
void remove_info_box() {
  box_shown = 0;
  copy_channel_pane();
  draw_data_header(static_cast<int16_t>(split_row()));
  copy_data_pane();
}

// " Logging to Disk " while logging, else the status row's frame line back.
void draw_logging_indicator() {
  aim_console_print();
  console_cursor(indicator_column, status_row);
  if (monitor_settings.log_to_disk != 0) {
    console_attribute(logging_attribute);
    console_printf("%s", logging_indicator);
  } else {
    console_attribute(frame_attribute);
    console_printf("\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD");
  }
}

// Up: the header row moves one row up; the old one becomes an event row.
void grow_data_pane() {
  if (monitor_settings.data_pane_height >= highest_pane_height) return;
  screen_buffer = console_screen_cells(screen_handle);
  const int16_t old_split = static_cast<int16_t>(split_row());
  cell_printf(screen_buffer, 0, old_split, frame_attribute, "\xBA");
  cell_printf(screen_buffer, last_column, old_split, frame_attribute, "\xBA");
  monitor_settings.data_pane_height = static_cast<int16_t>(last_row - old_split + 1);
  draw_data_header(static_cast<int16_t>(split_row()));
  redraw_monitor();
  copy_data_pane();
}

// Down: the header row moves one row down; the old one becomes a pane row.
void shrink_data_pane() {
  if (monitor_settings.data_pane_height <= lowest_pane_height) return;
  aim_console_print();
  const int16_t old_split = static_cast<int16_t>(split_row());
  console_cursor(0, old_split);
  console_attribute(frame_attribute);
  console_printf("\xBA%78s\xBA", " ");
  monitor_settings.data_pane_height = static_cast<int16_t>(last_row - old_split - 1);
  const int16_t new_split = static_cast<int16_t>(split_row());
  console_cursor(0, new_split);
  draw_data_header(new_split);
  console_hide_cursor();
  redraw_monitor();
  copy_data_pane();
}

void leave_window() { leave_console_screen(screen_handle); }

void toggle_channel_numbers() {
  monitor_settings.channel_numbers ^= 1;
  redraw_monitor();
}

void toggle_logging() {
  monitor_settings.log_to_disk ^= 1;
  draw_logging_indicator();
}

void toggle_view() {
  monitor_settings.view ^= 1;
  redraw_monitor();
  draw_pager_marks();
}

const monitor_command commands[] = {
    {{key_escape}, leave_window, false, {}},
    {{'?', key_f1}, show_help, false, {}},
    {{'C', 'c'}, show_configuration, false, {" C - View current configuration."}},
    {{'H', 'h'},
     toggle_channel_numbers,
     true,
     {" H - Toggle between channel numbers and line numbers."}},
    {{'L', 'l', key_alt_l},
     toggle_logging,
     true,
     {" L - Log monitor window to disk. NOTE: This may degrade",
      "     system performance significantly on some systems.", "     Use this option with care."}},
    {{'T', 't'}, toggle_view, true, {" T - Toggle view between two and four columns."}},
    {{'V', 'v'}, show_version, false, {" V - Display version"}},
    {{key_up}, grow_data_pane, true, {}},
    {{key_down}, shrink_data_pane, true, {}},
    {{key_page_up}, page_up, false, {}},
    {{key_page_down}, page_down, false, {}},
};

// The table's entry for a key code, or null.
const monitor_command* command_of(uint16_t key) {
  for (const monitor_command& c : commands)
    for (uint16_t code : c.codes)
      if (code != 0 && code == key) return &c;
  return nullptr;
}

}  // namespace

const monitor_command* monitor_commands(int* count) {
  *count = static_cast<int>(sizeof commands / sizeof commands[0]);
  return commands;
}

int16_t monitor_key(int16_t key) {
  use_mcv(mcv_file);
  if (box_shown != 0) {
    remove_info_box();
    return 0;
  }
  if (const monitor_command* c = command_of(static_cast<uint16_t>(key))) {
    c->act();
    if (c->marks_dirty) settings_dirty = 1;
  }
  console_repaint();
  return 0;
}

void monitor_activate() {
  screen_buffer = console_screen_cells(screen_handle);
  redraw_monitor();
}

void monitor_refresh() {
  screen_buffer = console_screen_cells(screen_handle);
  redraw_monitor();
}
