// The channel pane (two-column and four-column views), the data pane's
// header row with its pager marks, and paging through the channels.
#pragma once

#include <cstdint>

// Draws the current view into the channel buffer, copies the pane to the
// screen and prints the time on the status row. A view other than 0 or 1
// becomes 1 and is drawn once with line numbers.
void redraw_monitor();
// Draw one view of the page that starts at its first_line into the channel
// buffer; channel_form 0 numbers the entries by line, else by channel.
// Entries outside user numbers 0..channels-1 are drawn as no-channel entries.
void draw_two_column_view(int16_t channel_form);
void draw_four_column_view(int16_t channel_form);
// Two upper-case hex digits of `value` in a shared text the next call overwrites.
const char* channel_hex(uint8_t value);
// The header row at `row` of screen_buffer as last fetched, then the pager marks.
void draw_data_header(int16_t row);
// Marks at columns 68-78 of the header row: is there a page before/after.
void draw_pager_marks();
// Move the current view's first_line one page back/forward and redraw.
void page_up();
void page_down();
