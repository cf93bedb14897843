// A console-sized cell buffer the main screen draws on: text put at a cell,
// cut at the right edge. Internal to MAJORBBS.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "emulator/console_size.h"

namespace main_screen {

// The main screen's colours (PC attributes), for each of its parts.
inline constexpr uint8_t title_colour = 0x1F;
inline constexpr uint8_t header_colour = 0x0E;
inline constexpr uint8_t text_colour = 0x07;
inline constexpr uint8_t quiet_colour = 0x08;
inline constexpr uint8_t good_colour = 0x0A;
inline constexpr uint8_t warning_colour = 0x0C;
inline constexpr uint8_t question_colour = 0x4F;
inline constexpr uint8_t keys_colour = 0x70;

struct canvas {
  uint8_t* cells;  // size.bytes()
  emu::console_size size;

  // Writes `text` from (column, row); nothing lands past the row's end or
  // outside the rows.
  void put(int column, int row, uint8_t attribute, const std::string& text) const {
    if (row < 0 || row >= size.rows || column < 0) return;
    for (size_t i = 0; i < text.size() && column + static_cast<int>(i) < size.columns; ++i) {
      uint8_t* cell = cells + row * size.row_bytes() + (column + static_cast<int>(i)) * cell_bytes;
      cell[0] = static_cast<uint8_t>(text[i]);
      cell[1] = attribute;
    }
  }
  void fill_row(int row, uint8_t attribute) const {
    put(0, row, attribute, std::string(size.columns, ' '));
  }
  // An 80x25 console screen's cells at the top left, the rest blank.
  void put_screen(const uint8_t* screen) const {
    for (int i = 0; i < size.bytes(); i += cell_bytes) {
      cells[i] = ' ';
      cells[i + 1] = text_colour;
    }
    for (int row = 0; row < screen_rows; ++row)
      std::memcpy(cells + row * size.row_bytes(), screen + row * screen_row_bytes,
                  screen_row_bytes);
  }
  // The room for text between the one-cell margins.
  int width() const { return size.columns - 2; }
};

// A duration as the screen shows it: "M:SS", from an hour "H:MM:SS".
std::string duration_text(int64_t ms);

}  // namespace main_screen
