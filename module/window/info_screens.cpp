// The information screens. Each draws the box, its lines in black on light
// grey and "Press Any Key" centred on the box's last inner row.
#include "window/info_screens.h"

#include "common/monitor_state.h"
#include "host/majorbbs.h"
#include "window/cells.h"
#include "window/keys.h"
#include "window/layout.h"

namespace {

constexpr int16_t box_attribute = 127;
constexpr int16_t text_attribute = 112;
constexpr int16_t first_text_row = 6;
constexpr int16_t help_column = 11;

// The help box's heading; the keys' own lines follow it (keys.cpp).
const char* const help_heading[] = {
    " ", "                   Vantor Help", " ", " ", "",
};

const char* const version_lines[] = {
    " ",
    "Vantor v1.0",
    " ",
    " ",
    "Copyright (c) 2026 Quadrel",
    "A live monitor window of every channel for the sysop",
    " ",
    "",
};

// One cell of the box frame or interior.
void box_cell(int16_t column, int16_t row, const char* cell) {
  // The cell goes through "%s" so that its bytes are never read as a format.
  cell_printf(screen_buffer, column, row, box_attribute, "%s", cell);
}

int16_t centred_column(const char* text) {
  return static_cast<int16_t>((screen_columns - static_cast<int>(text_length(text))) / 2);
}

void print_centred(int16_t row, const char* text) {
  cell_printf(screen_buffer, centred_column(text), row, text_attribute, "%s", text);
}

void print_help_line(int16_t row, const char* line) {
  cell_printf(screen_buffer, help_column, row, text_attribute, "%s", line);
}

void press_any_key() { print_centred(19, "Press Any Key"); }

}  // namespace

// The screens call this before drawing any text, because filling the interior with spaces wipes
// whatever lies there.
void draw_info_box() {
  screen_buffer = console_screen_cells(screen_handle);
  // The frame bytes are the double-line characters of code page 437.
  box_cell(box_left, box_top, "\xC9");
  for (int16_t c = box_left + 1; c < box_right; ++c) box_cell(c, box_top, "\xCD");
  box_cell(box_right, box_top, "\xBB");
  for (int16_t r = box_top + 1; r < box_bottom; ++r) {
    box_cell(box_left, r, "\xBA");
    for (int16_t c = box_left + 1; c < box_right; ++c) box_cell(c, r, " ");
    box_cell(box_right, r, "\xBA");
  }
  box_cell(box_left, box_bottom, "\xC8");
  for (int16_t c = box_left + 1; c < box_right; ++c) box_cell(c, box_bottom, "\xCD");
  box_cell(box_right, box_bottom, "\xBC");
  // From now on monitor_key takes the next key only to redraw the panes over the box, whatever key
  // it is.
  box_shown = 1;
}

void show_help() {
  draw_info_box();
  int16_t row = first_text_row;
  for (const char* const* line = help_heading; **line != '\0'; ++line, ++row)
    print_help_line(row, *line);
  int count = 0;
  const monitor_command* commands = monitor_commands(&count);
  for (int i = 0; i < count; ++i)
    for (const char* line : commands[i].help)
      if (line != nullptr) print_help_line(row++, line);
  press_any_key();
}

void show_version() {
  draw_info_box();
  int16_t row = first_text_row;
  for (const char* const* line = version_lines; **line != '\0'; ++line, ++row) {
    print_centred(row, *line);
  }
  press_any_key();
}

void show_configuration() {
  draw_info_box();
  print_centred(6, "Vantor Configuration");
  cell_printf(screen_buffer, 12, 13, text_attribute, "Level 4:");
  // Both labels are padded to 17 characters, so the answers line up in column 31.
  cell_printf(screen_buffer, 14, 15, text_attribute, "Version Audit:   %s",
              yes_no_text(monitor_settings.version_audit));
  cell_printf(screen_buffer, 14, 16, text_attribute, "Alternate TC:    %s",
              yes_no_text(monitor_settings.alternate_tc));
  press_any_key();
}

const char* yes_no_text(int16_t flag) { return flag != 0 ? "YES" : "NO"; }
