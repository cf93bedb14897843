// The cell buffers and the one drawing primitive. A cell at (column, row) is
// the cell_bytes at row * screen_row_bytes + column * cell_bytes; a cell that
// would land outside the screen_bytes is dropped, so no text, column or row
// can write outside a buffer.
#include "window/cells.h"

#include <cstdarg>

#include "host/majorbbs.h"
#include "window/layout.h"

uint8_t* channel_buffer = nullptr;
uint8_t* data_buffer = nullptr;
uint8_t* screen_buffer = nullptr;
int16_t screen_handle = 0;
int16_t box_shown = 0;

char print_buffer[print_buffer_size];
int16_t print_row = 0;
int16_t print_column = 0;

namespace {

constexpr int pane_bytes = 156;  // columns 1-78
constexpr int side_bytes = 18;   // columns 1-9, or 70-78
constexpr int right_side_offset = 140;

// Scrolls rows 1-24 up into rows 0-23; row 24 keeps its cells.
void scroll_up(uint8_t* buffer) {
  copy_bytes(buffer + screen_row_bytes, buffer, screen_bytes - screen_row_bytes);
}

void advance_row() {
  if (print_row == last_event_row) return;
  if (print_row < INT16_MAX) ++print_row;
}

// Moves the cells of one row range from a back buffer to the screen.
void copy_cells(const uint8_t* from, int row, int offset, int count) {
  const int start = row * screen_row_bytes + offset;
  if (start < 0 || start + count > screen_bytes) return;
  copy_bytes(from + start, screen_buffer + start, count);
}

// A text without conversions is its own result; anything else goes through
// the host's formatting, bounded by the print buffer.
void format_into_print_buffer(const char* format, va_list arguments) {
  if (format == nullptr) {
    print_buffer[0] = '\0';
    return;
  }
  int n = 0;
  while (n < print_buffer_size - 1 && format[n] != '\0' && format[n] != '%') {
    print_buffer[n] = format[n];
    ++n;
  }
  if (format[n] == '%') {
    format_args(print_buffer, sizeof print_buffer, format, arguments);
    n = print_buffer_size - 1;
  }
  print_buffer[n] = '\0';
}

// A run that leaves the buffer, from the print position on: cell_putc drops
// the cells outside it.
[[gnu::noinline]] void put_run(uint8_t* buffer, int16_t attribute, const char* from,
                               const char* to) {
  for (; from < to; ++from) cell_putc(buffer, attribute, static_cast<uint8_t>(*from));
}

}  // namespace

void cell_putc(uint8_t* buffer, int16_t attribute, uint8_t character) {
  if (character == '\n') {
    if (print_row == last_event_row && buffer != nullptr) scroll_up(buffer);
    advance_row();
    print_column = 0;
    return;
  }
  const int offset = print_row * screen_row_bytes + print_column * cell_bytes;
  if (buffer != nullptr && offset >= 0 && offset + 1 < screen_bytes) {
    buffer[offset] = character;
    buffer[offset + 1] = static_cast<uint8_t>(attribute & 0xFF);
  }
  if (print_column < INT16_MAX) ++print_column;
}

// Writes the print buffer cell by cell, as cell_putc does. The position is
// kept in locals while a run that fits the buffer is stored (a store through
// the cell pointer could otherwise alias it); a line feed and a run that
// leaves the buffer go through cell_putc. Nearly every run fits: that path is
// laid out first and the other kept out of line, which the redraw's speed
// depends on.
void cell_printf(uint8_t* buffer, int16_t column, int16_t row, int16_t attribute,
                 const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  format_into_print_buffer(format, arguments);
  va_end(arguments);
  const uint8_t cell_attribute = static_cast<uint8_t>(attribute & 0xFF);
  int c = column, r = row;
  for (const char* p = print_buffer; *p != '\0';) {
    if (*p == '\n') {
      print_column = static_cast<int16_t>(c);
      print_row = static_cast<int16_t>(r);
      cell_putc(buffer, attribute, '\n');
      c = print_column;
      r = print_row;
      ++p;
      continue;
    }
    const char* end = p;
    while (*end != '\0' && *end != '\n') ++end;
    const int count = static_cast<int>(end - p);
    const int offset = r * screen_row_bytes + c * cell_bytes;
    if (buffer != nullptr && offset >= 0 && offset + 2 * count <= screen_bytes &&
        c + count <= INT16_MAX) [[likely]] {
      uint8_t* cell = buffer + offset;
      for (; p < end; ++p, cell += 2) {
        cell[0] = static_cast<uint8_t>(*p);
        cell[1] = cell_attribute;
      }
      c += count;
      continue;
    }
    print_column = static_cast<int16_t>(c);
    print_row = static_cast<int16_t>(r);
    put_run(buffer, attribute, p, end);
    p = end;
    c = print_column;
  }
  print_column = static_cast<int16_t>(c);
  print_row = static_cast<int16_t>(r);
}

void copy_channel_pane() {
  screen_buffer = console_screen_cells(screen_handle);
  if (screen_buffer == nullptr || channel_buffer == nullptr) return;
  const int split = split_row();
  if (box_shown == 0) {
    for (int r = first_pane_row; r < split; ++r) copy_cells(channel_buffer, r, 2, pane_bytes);
    return;
  }
  for (int r = first_pane_row; r < box_top && r < split; ++r) {
    copy_cells(channel_buffer, r, 2, pane_bytes);
  }
  for (int r = box_top; r < split; ++r) {
    copy_cells(channel_buffer, r, 2, side_bytes);
    copy_cells(channel_buffer, r, right_side_offset, side_bytes);
  }
}

void copy_data_pane() {
  screen_buffer = console_screen_cells(screen_handle);
  if (screen_buffer == nullptr || data_buffer == nullptr) return;
  const int split = split_row();
  if (box_shown == 0) {
    for (int r = split + 1; r <= last_event_row; ++r) copy_cells(data_buffer, r, 2, pane_bytes);
    return;
  }
  for (int r = split + 1; r <= box_bottom; ++r) {
    copy_cells(data_buffer, r, 2, side_bytes);
    copy_cells(data_buffer, r, right_side_offset, side_bytes);
  }
  for (int r = box_bottom + 1; r <= last_event_row; ++r) {
    copy_cells(data_buffer, r, 2, pane_bytes);
  }
}

void aim_console_print() {
  screen_buffer = console_screen_cells(screen_handle);
  aim_console(screen_buffer, 0, 0, last_column, last_row, 0);
}
