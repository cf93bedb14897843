// The caller's screen over libvterm: its state layer reads the bytes and
// tells where letters go, scrolls and clears; the cells are our own
// (cell_rows.h), read back in the terminal's colours and in the PC's.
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

// libvterm's state layer's events, each onto the terminal's cells.
struct state_events {
  static terminal& of(void* user) { return *static_cast<terminal*>(user); }

  // A cell cleared with the pen: its colours, none of its other looks.
  static kept_cell blank(const terminal& t) {
    kept_cell c;
    c.foreground = t.pen_.foreground;
    c.background = t.pen_.background;
    return c;
  }

  static int putglyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
    terminal& t = of(user);
    kept_cell* c = t.cells_.cell(pos.row, pos.col);
    if (c == nullptr) return 0;
    *c = t.pen_;
    c->letter = info->chars[0];
    c->guarded = info->protected_cell != 0;
    for (int column = 1; column < info->width; ++column)
      if (kept_cell* half = t.cells_.cell(pos.row, pos.col + column)) half->letter = right_half;
    return 1;
  }

  static int scrollrect(VTermRect r, int downward, int rightward, void* user) {
    terminal& t = of(user);
    t.cells_.scroll(area_of(r), downward, rightward, blank(t));
    return 1;
  }

  static int moverect(VTermRect to, VTermRect from, void* user) {
    of(user).cells_.move(area_of(to), area_of(from));
    return 1;
  }

  static int erase(VTermRect r, int selective, void* user) {
    terminal& t = of(user);
    t.cells_.fill(area_of(r), blank(t), selective != 0);
    return 1;
  }

  static int initpen(void* user) {
    of(user).pen_ = kept_cell{};
    return 1;
  }

  static int setpenattr(VTermAttr attr, VTermValue* value, void* user) {
    kept_cell& pen = of(user).pen_;
    switch (attr) {
      case VTERM_ATTR_BOLD:
        pen.bold = value->boolean != 0;
        break;
      case VTERM_ATTR_REVERSE:
        pen.reverse = value->boolean != 0;
        break;
      case VTERM_ATTR_FOREGROUND:
        pen.foreground = colour_of(value->color, true);
        break;
      case VTERM_ATTR_BACKGROUND:
        pen.background = colour_of(value->color, false);
        break;
      default:
        break;  // looks the screen does not keep
    }
    return 1;
  }

  // The screen keeps no second buffer: a switch to one is refused, and
  // the terminal stays on its one screen.
  static int settermprop(VTermProp prop, VTermValue* value, void* user) {
    if (prop == VTERM_PROP_ALTSCREEN) return value->boolean ? 0 : 1;
    if (prop == VTERM_PROP_REVERSE) of(user).reverse_screen_ = value->boolean != 0;
    return 1;
  }

  // A shorter window keeps the lines down to the cursor's or the last
  // written one, as a terminal does, dropping the rows above them; the
  // cursor goes up with its line, but never above the top row (the cursor
  // may be above the lines kept).
  static int resize(int rows, int columns, VTermPos* delta, void* user) {
    terminal& t = of(user);
    VTermPos cursor;
    vterm_state_get_cursorpos(t.state_, &cursor);
    int last_kept = t.cells_.rows() - 1;
    while (last_kept >= rows && last_kept != cursor.row && t.cells_.blank_from(last_kept, 0))
      --last_kept;
    const int dropped = last_kept + 1 - rows;
    if (dropped > 0) {
      t.cells_.scroll({0, t.cells_.rows(), 0, t.cells_.columns()}, dropped, 0, blank(t));
      delta->row -= std::min(dropped, std::max(cursor.row, 0));
    }
    t.cells_.resize(columns, rows, blank(t));
    return 1;
  }

  static area area_of(const VTermRect& r) {
    return {r.start_row, r.end_row, r.start_col, r.end_col};
  }
};

namespace {

const VTermStateCallbacks events = {
    .putglyph = state_events::putglyph,
    .movecursor = nullptr,
    .scrollrect = state_events::scrollrect,
    .moverect = state_events::moverect,
    .erase = state_events::erase,
    .initpen = state_events::initpen,
    .setpenattr = state_events::setpenattr,
    .settermprop = state_events::settermprop,
    .bell = nullptr,
    .resize = state_events::resize,
    .setlineinfo = nullptr,
};

}  // namespace

terminal::terminal(int columns, int rows)
    : cells_(clamped(columns, default_columns, least_columns, most_columns),
             clamped(rows, default_rows, 1, most_rows)) {
  vt_ = vterm_new(cells_.rows(), cells_.columns());
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, drop_answer, nullptr);
  state_ = vterm_obtain_state(vt_);
  vterm_state_set_callbacks(state_, &events, this);
  vterm_state_reset(state_, 1);
  // libvterm 0.1.4 loops for ever on a repeat (CSI b) before any letter was
  // drawn: a blank drawn and the cursor taken back gives it one to repeat.
  write(" \r");
}

terminal::~terminal() { vterm_free(vt_); }

void terminal::write(std::string_view utf8) {
  guarded_.clear();
  guard_.pass(utf8, &guarded_);
  if (!guarded_.empty()) vterm_input_write(vt_, guarded_.data(), guarded_.size());
}

// libvterm 0.1.4 keeps the scrolling region's top through a resize: past
// the bottom of a shorter window, its next scroll moves a negative count of
// cells. The region is the whole window again, as xterm has it after a
// resize, and the cursor stays where it was; a client telling the same
// size again changes nothing.
void terminal::resize(int columns, int rows) {
  const int kept_rows = clamped(rows, default_rows, 1, most_rows);
  const int kept_columns = clamped(columns, default_columns, least_columns, most_columns);
  if (kept_rows == this->rows() && kept_columns == this->columns()) return;
  vterm_set_size(vt_, kept_rows, kept_columns);
  char whole_region[32];
  std::snprintf(whole_region, sizeof whole_region, "\x1b[r\x1b[%d;%dH", cursor_row() + 1,
                cursor_column() + 1);
  write(whole_region);
}

cell terminal::at(int row, int column) const {
  cell out;
  const kept_cell* c = cells_.cell(row, column);
  if (c == nullptr) return out;
  if (c->letter != 0 && c->letter != right_half) out.letter = c->letter;
  out.foreground = c->foreground;
  out.background = c->background;
  out.bold = c->bold;
  out.reverse = c->reverse != reverse_screen_;
  return out;
}

int terminal::cursor_row() const {
  VTermPos pos;
  vterm_state_get_cursorpos(state_, &pos);
  return pos.row;
}

int terminal::cursor_column() const {
  VTermPos pos;
  vterm_state_get_cursorpos(state_, &pos);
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
    vterm_state_convert_color_to_rgb(state_, &rgb);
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
