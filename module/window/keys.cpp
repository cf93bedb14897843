// The monitor window's console-screen routines and its key table.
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

// Carries out a key of the table; false for a code outside it.
bool act_on_key(uint16_t key, bool* dirty) {
  switch (key) {
    case key_escape:
      leave_console_screen(screen_handle);
      return true;
    case '?':
    case key_f1:
      show_help();
      return true;
    case 'C':
    case 'c':
      show_configuration();
      return true;
    case 'H':
    case 'h':
      monitor_settings.channel_numbers ^= 1;
      redraw_monitor();
      break;
    case 'L':
    case 'l':
    case key_alt_l:
      monitor_settings.log_to_disk ^= 1;
      draw_logging_indicator();
      break;
    case 'T':
    case 't':
      monitor_settings.view ^= 1;
      redraw_monitor();
      draw_pager_marks();
      break;
    case 'V':
    case 'v':
      show_version();
      return true;
    case key_up:
      grow_data_pane();
      break;
    case key_down:
      shrink_data_pane();
      break;
    case key_page_up:
      page_up();
      return true;
    case key_page_down:
      page_down();
      return true;
    default:
      return false;
  }
  *dirty = true;
  return true;
}

}  // namespace

int16_t monitor_key(int16_t key) {
  use_mcv(mcv_file);
  if (box_shown != 0) {
    remove_info_box();
    return 0;
  }
  bool dirty = false;
  act_on_key(static_cast<uint16_t>(key), &dirty);
  if (dirty) settings_dirty = 1;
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
