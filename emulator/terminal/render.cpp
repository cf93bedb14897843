// Frames as a diff over the cell grid: cursor moves, SGR changes and UTF-8
// glyphs, one string a frame.
#include "emulator/terminal/render.h"

#include <cstdio>

#include "emulator/charset/cp437.h"

namespace term {
namespace {

// PC colour (blue bit 0, green bit 1, red bit 2) to ANSI colour (red bit 0).
int ansi_colour(int pc) { return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2); }

void move_to(std::string& out, int column, int row) {
  char text[32];
  std::snprintf(text, sizeof text, "\x1b[%d;%dH", row + 1, column + 1);
  out += text;
}

}  // namespace

std::string attribute_sgr(uint8_t attribute, const render_options& options) {
  const int fg = attribute & 0x0F;
  const int bg = (attribute >> 4) & 0x07;
  const bool bit7 = (attribute & 0x80) != 0;
  const int fg_code = (fg & 8 ? 90 : 30) + ansi_colour(fg & 7);
  const int bg_code = (bit7 && options.bright_background ? 100 : 40) + ansi_colour(bg);
  char text[24];
  std::snprintf(text, sizeof text, "\x1b[0;%d;%d%sm", fg_code, bg_code,
                bit7 && !options.bright_background ? ";5" : "");
  return text;
}

std::string render_frame(const uint8_t* previous, const uint8_t* next,
                         const render_options& options, emu::console_size size,
                         emu::console_size shown) {
  std::string out;
  if (next == nullptr) return out;
  // Where the terminal's cursor is after the last glyph written (-1: not
  // known yet), and the attribute the terminal draws with (-1: not known).
  int cursor_column = -1, cursor_row = -1;
  int current_attribute = -1;
  if (previous == nullptr) out += "\x1b[?25l\x1b[0m\x1b[2J";
  for (int row = 0; row < shown.rows && row < size.rows; ++row) {
    for (int column = 0; column < shown.columns && column < size.columns; ++column) {
      const int at = row * size.row_bytes() + column * cell_bytes;
      if (previous != nullptr && previous[at] == next[at] && previous[at + 1] == next[at + 1]) {
        continue;
      }
      if (out.empty()) out += "\x1b[?25l";
      if (cursor_row != row || cursor_column != column) move_to(out, column, row);
      if (current_attribute != next[at + 1]) {
        current_attribute = next[at + 1];
        out += attribute_sgr(next[at + 1], options);
      }
      char glyph[4];
      out.append(glyph, static_cast<size_t>(charset::cp437_utf8(next[at], glyph)));
      cursor_row = row;
      cursor_column = column + 1;
      // After the last column the terminal waits to wrap; never rely on it.
      if (cursor_column >= shown.columns) cursor_column = -1;
    }
  }
  return out;
}

std::string render_too_small(int columns, int rows) {
  char text[200];
  // Short lines: the terminal does not wrap while the console runs.
  std::snprintf(text, sizeof text,
                "\x1b[?25l\x1b[0m\x1b[2J\x1b[H"
                "Terminal too small: %d x %d.\r\n"
                "The console needs %d x %d.\r\n"
                "Make the window larger.",
                columns, rows, screen_columns, screen_rows);
  return text;
}

}  // namespace term
