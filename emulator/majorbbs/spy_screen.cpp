// The spy screen: the watched caller's screen from its top left, cut to the
// console (the rows around the caller's cursor when the caller has more
// than fit), the cursor's cell in reverse, and a status line at the bottom.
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

constexpr int caller_rows_shown = screen_rows - 1;  // the last row is the status line
constexpr uint8_t status_colour = 0x1F;
constexpr uint8_t outside_colour = 0x08;  // beyond the caller's screen
constexpr uint8_t outside_glyph = 0xB0;   // light shade

int16_t spied = -1;
int64_t spied_came_ms = 0;

void put_cell(uint8_t* cells, int row, int column, uint8_t glyph, uint8_t attribute) {
  const int at = row * screen_row_bytes + column * cell_bytes;
  cells[at] = glyph;
  cells[at + 1] = attribute;
}

// The caller's letter as the console's code page draws it; "?" where it has
// none.
uint8_t glyph_of(char32_t letter) {
  const int byte = charset::cp437_from_code_point(letter);
  return byte < 0 ? '?' : static_cast<uint8_t>(byte);
}

// The caller's first row shown: the top, unless the cursor is below the
// rows that fit; then the rows that end with the cursor's.
int first_row_shown(const caller_screen::terminal& t) {
  return std::clamp(t.cursor_row() - (caller_rows_shown - 1), 0,
                    std::max(0, t.rows() - caller_rows_shown));
}

void draw_caller(uint8_t* cells, const caller_screen::terminal& t, int first_row) {
  for (int row = 0; row < caller_rows_shown; ++row) {
    for (int column = 0; column < screen_columns; ++column) {
      const int caller_row = first_row + row;
      if (caller_row >= t.rows() || column >= t.columns()) {
        put_cell(cells, row, column, outside_glyph, outside_colour);
        continue;
      }
      const caller_screen::cell c = t.at(caller_row, column);
      uint8_t attribute = t.pc_attribute(c);
      if (caller_row == t.cursor_row() && column == t.cursor_column())
        attribute = static_cast<uint8_t>((attribute & 0x07) << 4 | (attribute & 0x70) >> 4);
      put_cell(cells, row, column, glyph_of(c.letter), attribute);
    }
  }
}

// The caller's size, and the part shown when not all of it fits:
// "132x50 (rows 27-50, columns 1-80 shown)".
std::string size_text(const caller_screen::terminal& t, int first_row) {
  char text[96];
  int at = std::snprintf(text, sizeof text, "%dx%d", t.columns(), t.rows());
  const bool cut_rows = t.rows() > caller_rows_shown, cut_columns = t.columns() > screen_columns;
  if (cut_rows)
    at += std::snprintf(text + at, sizeof text - at, " (rows %d-%d", first_row + 1,
                        first_row + caller_rows_shown);
  if (cut_columns)
    at += std::snprintf(text + at, sizeof text - at, "%scolumns 1-%d", cut_rows ? ", " : " (",
                        screen_columns);
  if (cut_rows || cut_columns) std::snprintf(text + at, sizeof text - at, " shown)");
  return text;
}

// "Channel 03 (Tess), 132x50 (rows 27-50, columns 1-80 shown); Esc goes
// back": a long user-ID is cut to leave the rest in view.
void draw_status(uint8_t* cells, const caller_screen::terminal& t, int first_row) {
  const std::string rest = "), " + size_text(t, first_row) + "; Esc goes back";
  char channel[16];
  std::snprintf(channel, sizeof channel, " Channel %02X (",
                static_cast<unsigned>(channel_words[spied]));
  std::string id = user_table[spied].class_word == class_on_line ? user_id_of(spied) : "logging on";
  id.resize(std::min(id.size(), screen_columns - std::strlen(channel) - rest.size()));
  std::string text = channel + id + rest;
  text.resize(screen_columns, ' ');
  for (int column = 0; column < screen_columns; ++column)
    put_cell(cells, last_row, column, static_cast<uint8_t>(text[column]), status_colour);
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

bool draw(uint8_t* cells) {
  if (!same_call()) {
    char note[64];
    std::snprintf(note, sizeof note, "The caller on channel %02X has gone; the spy screen ended.",
                  static_cast<unsigned>(channel_words[spied]));
    main_screen::tell(note);
    stop();
    return false;
  }
  const caller_screen::terminal& t = *emu::caller_screen_of(spied);
  const int first_row = first_row_shown(t);
  draw_caller(cells, t, first_row);
  draw_status(cells, t, first_row);
  return true;
}

void key(uint16_t code) {
  if (code == key_escape) stop();
}

}  // namespace spy_screen
