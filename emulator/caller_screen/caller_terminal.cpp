// The caller's screen over libvterm: its screen layer keeps the cells, this
// file sizes it and reads cells back, in the terminal's colours and in the
// PC's.
#include "emulator/caller_screen/caller_terminal.h"

#include <vterm.h>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace caller_screen {
namespace {

// The VGA text mode's 16 colours, by attribute value.
constexpr uint8_t vga_rgb[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};
// ANSI's eight colours (black, red, green, yellow, blue, magenta, cyan,
// white) as VGA numbers them.
constexpr uint8_t vga_of_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr uint8_t default_foreground = 7, default_background = 0;

int clamped(int value, int fallback, int least, int most) {
  if (value <= 0) return fallback;
  return std::clamp(value, least, most);
}

// Answers the terminal would send (to a status request, say) go nowhere: the
// caller's own terminal answers those.
void drop_answer(const char*, size_t, void*) {}

colour colour_of(const VTermColor& c, bool foreground) {
  colour out;
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return out;
  if (VTERM_COLOR_IS_INDEXED(&c)) {
    out.kind = colour::indexed;
    out.index = c.indexed.idx;
    return out;
  }
  out.kind = colour::rgb;
  out.red = c.rgb.red;
  out.green = c.rgb.green;
  out.blue = c.rgb.blue;
  return out;
}

int nearest_vga(uint8_t red, uint8_t green, uint8_t blue) {
  int best = 0, best_distance = INT_MAX;
  for (int v = 0; v < 16; ++v) {
    const int dr = red - vga_rgb[v][0], dg = green - vga_rgb[v][1], db = blue - vga_rgb[v][2];
    const int distance = dr * dr + dg * dg + db * db;
    if (distance < best_distance) {
      best = v;
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace

terminal::terminal(int columns, int rows)
    : columns_(clamped(columns, default_columns, least_columns, most_columns)),
      rows_(clamped(rows, default_rows, 1, most_rows)) {
  vt_ = vterm_new(rows_, columns_);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, drop_answer, nullptr);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_reset(screen_, 1);
  // libvterm 0.1.4 loops for ever on a repeat (CSI b) before any letter was
  // drawn: a blank drawn and the cursor taken back gives it one to repeat.
  write(" \r");
}

terminal::~terminal() { vterm_free(vt_); }

void terminal::write(std::string_view utf8) {
  if (!utf8.empty()) vterm_input_write(vt_, utf8.data(), utf8.size());
}

void terminal::resize(int columns, int rows) {
  columns_ = clamped(columns, default_columns, least_columns, most_columns);
  rows_ = clamped(rows, default_rows, 1, most_rows);
  vterm_set_size(vt_, rows_, columns_);
  // libvterm 0.1.4 may leave the cursor above the screen when it drops rows
  // to keep the lines below it, and would then read outside its tables:
  // the cursor is put back on the screen as a caller's terminal keeps it.
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  if (pos.row >= 0 && pos.row < rows_ && pos.col >= 0 && pos.col < columns_) return;
  char move[32];
  std::snprintf(move, sizeof move, "\x1b[%d;%dH", std::clamp(pos.row, 0, rows_ - 1) + 1,
                std::clamp(pos.col, 0, columns_ - 1) + 1);
  write(move);
}

cell terminal::at(int row, int column) const {
  cell out;
  if (row < 0 || row >= rows_ || column < 0 || column >= columns_) return out;
  VTermScreenCell c;
  if (vterm_screen_get_cell(screen_, VTermPos{row, column}, &c) == 0) return out;
  // The right half of a wide letter holds none of its own.
  if (c.chars[0] != 0 && c.chars[0] != static_cast<uint32_t>(-1)) out.letter = c.chars[0];
  out.foreground = colour_of(c.fg, true);
  out.background = colour_of(c.bg, false);
  out.bold = c.attrs.bold != 0;
  out.reverse = c.attrs.reverse != 0;
  return out;
}

int terminal::cursor_row() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row;
}

int terminal::cursor_column() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col;
}

uint8_t terminal::pc_attribute(const cell& c) const {
  auto vga = [&](const colour& k, uint8_t fallback) -> int {
    if (k.kind == colour::terminal_default) return fallback;
    if (k.kind == colour::indexed && k.index < 8) return vga_of_ansi[k.index];
    if (k.kind == colour::indexed && k.index < 16) return vga_of_ansi[k.index - 8] + 8;
    VTermColor rgb;
    if (k.kind == colour::indexed)
      vterm_color_indexed(&rgb, k.index);
    else
      vterm_color_rgb(&rgb, k.red, k.green, k.blue);
    vterm_screen_convert_color_to_rgb(screen_, &rgb);
    return nearest_vga(rgb.rgb.red, rgb.rgb.green, rgb.rgb.blue);
  };
  int foreground = vga(c.foreground, default_foreground);
  int background = vga(c.background, default_background);
  if (c.bold) foreground |= 8;
  if (c.reverse) std::swap(foreground, background);
  // The attribute's top bit makes the PC blink: a bright background shows
  // as its dark one.
  return static_cast<uint8_t>((background & 7) << 4 | foreground);
}

}  // namespace caller_screen
