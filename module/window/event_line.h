// The data pane's event rows, in the columns of window/layout.h. Each
// routine relies on the data buffer existing.
#pragma once

#include <cstdint>

// The channel as "%02x" prints a 16-bit word: two to four lower-case hex
// digits. `text` holds channel_text_size bytes.
inline constexpr int channel_text_size = 5;
void format_channel(char* text, uint16_t channel);
// The status as "%3d" prints a 16-bit value: right-aligned in three columns,
// wider when it needs more (up to "-32768"). `text` holds status_text_size bytes.
inline constexpr int status_text_size = 7;
void format_status(char* text, int16_t status);
// Scrolls the data buffer one row and draws the user, the channel (two hex
// digits) and the status, each closed by its bar, on the last event row.
void draw_event_start(const char* user, uint16_t channel, int16_t status);
// The same columns from ready texts ("----------", "--", "---" before the
// first event), on the last event row without scrolling.
void draw_event_columns(const char* user, const char* channel, const char* status);
// Draws "<text>" from the data column: the brackets in one attribute, the
// text in another.
void draw_event_marker(const char* text, int16_t bracket_attribute, int16_t text_attribute);
// Draws the data column of the last event row: `text` cut or padded to the
// data width.
void draw_event_data(const char* text);
// Draws only the bars of a row, its user, channel and status columns blank,
// as under a line with no event of its own.
void draw_empty_event_columns(int16_t row);
// Scrolls one row and draws a continuation of the data above it: blank
// columns, then `text` as draw_event_data does.
void draw_event_continuation(const char* text);
