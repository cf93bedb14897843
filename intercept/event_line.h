// The columns every data-pane event line begins with.
#pragma once

#include <cstdint>

// Scrolls the data buffer one row and draws the user column (1-10), the
// channel (12-13), the status (15-17) and the bars at 11, 14 and 18 on row 23.
// Relies on the data buffer existing.
void draw_event_start(const char* user, uint16_t channel, int16_t status);
