// The columns every data-pane event line begins with.
#include "intercept/event_line.h"

#include "host/majorbbs.h"
#include "window/cells.h"

void draw_event_start(const char* user, uint16_t channel, int16_t status) {
  cell_printf(data_buffer, 78, 23, 7, "\n");
  cell_printf(data_buffer, 1, 23, 7, "%-10.10s", user);
  cell_printf(data_buffer, 11, 23, 11, "\xB3");
  cell_printf(data_buffer, 12, 23, 7, "%02x", static_cast<unsigned>(channel));
  cell_printf(data_buffer, 14, 23, 11, "\xB3");
  cell_printf(data_buffer, 15, 23, 7, "%3d", static_cast<int>(status));
  cell_printf(data_buffer, 18, 23, 11, "\xB3");
}

void draw_event_marker(const char* text, int16_t bracket_attribute, int16_t text_attribute) {
  const int16_t close = static_cast<int16_t>(20 + text_length(text));
  cell_printf(data_buffer, 19, 23, bracket_attribute, "<");
  cell_printf(data_buffer, 20, 23, text_attribute, "%s", text);
  cell_printf(data_buffer, close, 23, bracket_attribute, ">");
}

void draw_empty_event_columns(int16_t row) {
  cell_printf(data_buffer, 1, row, 11, "          \xB3  \xB3   \xB3");
}
