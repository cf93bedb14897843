// The spy screen: the watched caller's screen from its top left, cut to the
// console (the rows around the caller's cursor when the caller has more
// than fit), the cursor's cell in reverse, and a status line at the bottom.
#include "emulator/majorbbs/spy_screen.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "emulator/caller_screens.h"
#include "emulator/charset/cp437.h"
#include "emulator/keys.h"
#include "emulator/majorbbs/main_screen_commands.h"
#include "emulator/majorbbs/sysop_actions.h"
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

// "Watching channel 03 (Tess), 132x50, rows 27-50 of 50, columns 1-80;
// read-only, Esc goes back", cut to the row.
void draw_status(uint8_t* cells, const caller_screen::terminal& t, int first_row) {
  std::string text = " Watching " + sysop::caller_name(spied);
  char size[96];
  std::snprintf(size, sizeof size, ", %dx%d", t.columns(), t.rows());
  text += size;
  if (t.rows() > caller_rows_shown || t.columns() > screen_columns) {
    std::snprintf(size, sizeof size, ", rows %d-%d, columns 1-%d", first_row + 1,
                  std::min(t.rows(), first_row + caller_rows_shown),
                  std::min(t.columns(), static_cast<int>(screen_columns)));
    text += size;
  }
  text += "; read-only, Esc goes back";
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
