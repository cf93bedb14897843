// Cell buffers (a console screen's screen_bytes of cells, host/majorbbs.h)
// and the drawing primitive every other part of the window uses.
#pragma once

#include <cstdint>

#include "host/majorbbs.h"

extern uint8_t* channel_buffer;  // back buffer of the channel pane
extern uint8_t* data_buffer;     // back buffer of the data pane
extern uint8_t* screen_buffer;   // the console screen's cells, as last fetched
extern int16_t screen_handle;    // the registered console screen
extern int16_t box_shown;        // 1 while an info box covers the panes

// The drawing state of cell_printf: the text it formats and the position of
// the next cell cell_putc writes.
inline constexpr int print_buffer_size = 1024;
extern char print_buffer[print_buffer_size];
extern int16_t print_row;
extern int16_t print_column;

// Formats into the print buffer and writes it cell by cell from (column, row);
// a line feed on row 23 scrolls the buffer. Cells outside the buffer are dropped.
void cell_printf(uint8_t* buffer, int16_t column, int16_t row, int16_t attribute,
                 const char* format, ...) __attribute__((format(printf, 5, 6)));
void cell_putc(uint8_t* buffer, int16_t attribute, uint8_t character);
// Copy the panes from their back buffers to the screen, around the info box.
void copy_channel_pane();
void copy_data_pane();
// Fetches the screen buffer and aims the host's console printing at it.
void aim_console_print();
