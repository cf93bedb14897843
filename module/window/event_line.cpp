// The data pane's event rows.
#include "window/event_line.h"

#include "host/majorbbs.h"
#include "window/cells.h"
#include "window/layout.h"

namespace {

constexpr int16_t column_attribute = 7;

}  // namespace

void draw_event_columns(const char* user, const char* channel, const char* status) {
  cell_printf(data_buffer, user_column, last_event_row, column_attribute, "%-*.*s", user_width,
              user_width, user);
  cell_printf(data_buffer, bar_columns[0], last_event_row, bar_attribute, "\xB3");
  cell_printf(data_buffer, channel_column, last_event_row, column_attribute, "%s", channel);
  cell_printf(data_buffer, bar_columns[1], last_event_row, bar_attribute, "\xB3");
  cell_printf(data_buffer, status_column, last_event_row, column_attribute, "%s", status);
  cell_printf(data_buffer, bar_columns[2], last_event_row, bar_attribute, "\xB3");
}

// By hand: a formatting call per column was much of an event's cost.
void format_channel(char* text, uint16_t channel) {
  static constexpr char digits[] = "0123456789abcdef";
  const int length = channel > 0xFFF ? 4 : channel > 0xFF ? 3 : 2;
  for (int i = length - 1; i >= 0; --i, channel = static_cast<uint16_t>(channel >> 4))
    text[i] = digits[channel & 0xF];
  text[length] = '\0';
}

void format_status(char* text, int16_t status) {
  char digits[5];
  int count = 0;
  unsigned magnitude =
      status < 0 ? 0u - static_cast<unsigned>(status) : static_cast<unsigned>(status);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  int n = 0;
  for (const int length = count + (status < 0 ? 1 : 0); n + length < 3; ++n) text[n] = ' ';
  if (status < 0) text[n++] = '-';
  while (count > 0) text[n++] = digits[--count];
  text[n] = '\0';
}

void draw_event_start(const char* user, uint16_t channel, int16_t status) {
  cell_printf(data_buffer, 78, last_event_row, column_attribute, "\n");
  char channel_text[channel_text_size];
  char status_text[status_text_size];
  format_channel(channel_text, channel);
  format_status(status_text, status);
  draw_event_columns(user, channel_text, status_text);
}

void draw_event_marker(const char* text, int16_t bracket_attribute, int16_t text_attribute) {
  const int16_t close = static_cast<int16_t>(data_column + 1 + text_length(text));
  cell_printf(data_buffer, data_column, last_event_row, bracket_attribute, "<");
  cell_printf(data_buffer, data_column + 1, last_event_row, text_attribute, "%s", text);
  cell_printf(data_buffer, close, last_event_row, bracket_attribute, ">");
}

void draw_event_data(const char* text) {
  cell_printf(data_buffer, data_column, last_event_row, column_attribute, "%-*.*s", data_width,
              data_width, text);
}

void draw_empty_event_columns(int16_t row) {
  cell_printf(data_buffer, user_column, row, bar_attribute, "          \xB3  \xB3   \xB3");
}

void draw_event_continuation(const char* text) {
  cell_printf(data_buffer, user_column, last_event_row, column_attribute, "\n");
  draw_empty_event_columns(last_event_row);
  draw_event_data(text);
}
