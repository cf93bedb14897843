// The console's size in cells: the host draws its main screen at it, its
// front ends (the terminal, attached consoles, snapshots) take frames of
// it. Never less than the 80x25 of a console screen, and small enough
// that a frame of cells fits the console protocol's 16-bit length.
#pragma once

#include <cstdio>
#include <string>

#include "host/majorbbs.h"  // a console screen's geometry

namespace emu {

inline constexpr int max_console_columns = 255;
inline constexpr int max_console_rows = 100;

struct console_size {
  int columns = screen_columns;
  int rows = screen_rows;

  int row_bytes() const { return columns * cell_bytes; }
  int bytes() const { return rows * row_bytes(); }
  bool operator==(const console_size&) const = default;
};

inline constexpr int max_console_bytes = max_console_columns * max_console_rows * cell_bytes;

// A terminal's size as the console takes it: each side raised to a console
// screen's and cut to the largest the console has.
inline console_size bounded_console_size(int columns, int rows) {
  auto bound = [](int v, int low, int high) { return v < low ? low : v > high ? high : v; };
  return {bound(columns, screen_columns, max_console_columns),
          bound(rows, screen_rows, max_console_rows)};
}

// "COLSxROWS" ("132x50") as a console size; false and why when it is not
// one or lies outside 80x25 to 255x100.
inline bool parse_console_size(const std::string& text, console_size* size, std::string* why) {
  int columns = 0, rows = 0, used = 0;
  if (text.find_first_not_of("0123456789x") != std::string::npos ||
      std::sscanf(text.c_str(), "%3dx%3d%n", &columns, &rows, &used) != 2 ||
      used != static_cast<int>(text.size())) {
    *why = "\"" + text + "\" is not COLUMNSxROWS (such as 132x50)";
    return false;
  }
  if (bounded_console_size(columns, rows) != console_size{columns, rows}) {
    *why = "\"" + text + "\" is outside " + std::to_string(screen_columns) + "x" +
           std::to_string(screen_rows) + " to " + std::to_string(max_console_columns) + "x" +
           std::to_string(max_console_rows);
    return false;
  }
  *size = {columns, rows};
  return true;
}

}  // namespace emu
