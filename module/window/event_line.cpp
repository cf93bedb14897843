// The data pane's event rows.
#include "window/event_line.h"

#include <cstdio>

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

void draw_event_start(const char* user, uint16_t channel, int16_t status) {
  cell_printf(data_buffer, 78, last_event_row, column_attribute, "\n");
  char channel_text[8];
  char status_text[8];
  std::snprintf(channel_text, sizeof channel_text, "%02x", static_cast<unsigned>(channel));
  std::snprintf(status_text, sizeof status_text, "%3d", static_cast<int>(status));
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
