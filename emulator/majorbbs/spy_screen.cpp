// The spy screen: the watched caller's screen from its top left, cut to the
// console (the rows that end with the caller's cursor when the caller has
// more than fit), the cursor's cell in reverse, and a status line at the
// bottom.
#include "emulator/majorbbs/spy_screen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "emulator/caller_screens.h"
#include "emulator/charset/cp437.h"
#include "emulator/keys.h"
#include "emulator/majorbbs/main_screen_commands.h"
#include "emulator/majorbbs/users.h"
#include "host/majorbbs.h"

namespace {

constexpr uint8_t status_colour = 0x1F;
constexpr uint8_t outside_colour = 0x08;  // beyond the caller's screen
constexpr uint8_t outside_glyph = 0xB0;   // light shade

int16_t spied = -1;
int64_t spied_came_ms = 0;

// What of the caller's screen the console shows: every row but the
// status line's, from `first_row` of the caller's.
struct view {
  int rows, columns, first_row;
};

void put_cell(const main_screen::canvas& c, int row, int column, uint8_t glyph, uint8_t attribute) {
  uint8_t* cell = c.cells + row * c.size.row_bytes() + column * cell_bytes;
  cell[0] = glyph;
  cell[1] = attribute;
}

// The caller's letter as the console's code page draws it; "?" where it has
// none.
uint8_t glyph_of(char32_t letter) {
  const int byte = charset::cp437_from_code_point(letter);
  return byte < 0 ? '?' : static_cast<uint8_t>(byte);
}

// The caller's first row shown: the top, unless the cursor is below the
// rows that fit; then the rows that end with the cursor's.
view view_of(const main_screen::canvas& c, const caller_screen::terminal& t) {
  const int rows = c.size.rows - 1;
  return {rows, c.size.columns,
          std::clamp(t.cursor_row() - (rows - 1), 0, std::max(0, t.rows() - rows))};
}

void draw_caller(const main_screen::canvas& c, const caller_screen::terminal& t, const view& v) {
  for (int row = 0; row < v.rows; ++row) {
    const int caller_row = v.first_row + row;
    for (int column = 0; column < v.columns; ++column) {
      if (caller_row >= t.rows() || column >= t.columns()) {
        put_cell(c, row, column, outside_glyph, outside_colour);
        continue;
      }
      const caller_screen::cell letter = t.at(caller_row, column);
      uint8_t attribute = t.pc_attribute(letter);
      if (caller_row == t.cursor_row() && column == t.cursor_column())
        attribute = static_cast<uint8_t>((attribute & 0x07) << 4 | (attribute & 0x70) >> 4);
      put_cell(c, row, column, glyph_of(letter.letter), attribute);
    }
  }
}

// The caller's size, and the part shown when not all of it fits:
// "132x50 (rows 27-50, columns 1-80 shown)".
std::string size_text(const caller_screen::terminal& t, const view& v) {
  char text[96];
  int at = std::snprintf(text, sizeof text, "%dx%d", t.columns(), t.rows());
  const bool cut_rows = t.rows() > v.rows, cut_columns = t.columns() > v.columns;
  if (cut_rows)
    at += std::snprintf(text + at, sizeof text - at, " (rows %d-%d", v.first_row + 1,
                        v.first_row + v.rows);
  if (cut_columns)
    at += std::snprintf(text + at, sizeof text - at, "%scolumns 1-%d", cut_rows ? ", " : " (",
                        v.columns);
  if (cut_rows || cut_columns) std::snprintf(text + at, sizeof text - at, " shown)");
  return text;
}

// "Channel 03 (Tess), 132x50 (rows 27-50, columns 1-80 shown); Esc goes
// back": a long user-ID is cut to leave the rest in view.
void draw_status(const main_screen::canvas& c, const caller_screen::terminal& t, const view& v) {
  const std::string rest = "), " + size_text(t, v) + "; Esc goes back";
  char channel[16];
  std::snprintf(channel, sizeof channel, " Channel %02X (",
                static_cast<unsigned>(channel_words[spied]));
  std::string id = user_table[spied].class_word == class_on_line ? user_id_of(spied) : "logging on";
  const size_t room = static_cast<size_t>(c.size.columns) - std::strlen(channel) - rest.size();
  id.resize(std::min(id.size(), room));
  c.fill_row(v.rows, status_colour);
  c.put(0, v.rows, status_colour, channel + id + rest);
}

bool same_call() {
  return user_table[spied].class_word != class_vacant &&
         users::call_time_of(spied)->came_ms == spied_came_ms &&
         emu::caller_screen_of(spied) != nullptr;
}

void stop() {
  spied = -1;
  emu::watch_caller_screen(-1);
}

}  // namespace

namespace spy_screen {

void start(int16_t user_number, int64_t came_ms) {
  spied = user_number;
  spied_came_ms = came_ms;
  emu::watch_caller_screen(user_number);
}

bool showing() { return spied >= 0; }

bool draw(const main_screen::canvas& c) {
  if (!same_call()) {
    char note[64];
    std::snprintf(note, sizeof note, "The caller on channel %02X has gone; the spy screen ended.",
                  static_cast<unsigned>(channel_words[spied]));
    main_screen::tell(note);
    stop();
    return false;
  }
  const caller_screen::terminal& t = *emu::caller_screen_of(spied);
  const view v = view_of(c, t);
  draw_caller(c, t, v);
  draw_status(c, t, v);
  return true;
}

void key(uint16_t code) {
  if (code == key_escape) stop();
}

}  // namespace spy_screen
