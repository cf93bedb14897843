// The columns every data-pane event line begins with.
#include "intercept/event_line.h"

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
