// The host's console: registered console screens with their cell buffers,
// the host's own main screen (main_screen.cpp), console printing into an
// aimed window, and the hot keys and refreshes that drive the active screen.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "emulator/console_control.h"
#include "emulator/control.h"
#include "emulator/host_loop.h"
#include "emulator/majorbbs/main_screen.h"
#include "emulator/majorbbs/screen_canvas.h"
#include "host/majorbbs.h"

namespace {

constexpr int refresh_ms = 1000;

struct screen {
  host_screen* record;
  uint8_t cells[screen_bytes];
};

std::vector<std::unique_ptr<screen>> screens;  // handle n is screens[n - 1]
int16_t active = emu::main_screen;
int64_t last_refresh = 0;
bool poller_added = false;
int repaints = 0;
int cursor_hides = 0;
emu::console_size size;
// What the console shows: the main screen drawn at its size, or a module's
// screen placed on a larger console.
uint8_t console_cells[emu::max_console_bytes];

// Console printing: the aimed buffer and window, the cursor and attribute.
struct {
  uint8_t* cells = nullptr;
  int left = 0, top = 0, right = last_column, bottom = last_row;
  int column = 0, row = 0;
  uint8_t attribute = 7;
} printing;

// Null for a handle outside 1..size; callers holding the active handle take that to mean the
// host's own main screen is showing.
screen* screen_of(int16_t handle) {
  if (handle < 1 || handle > static_cast<int>(screens.size())) return nullptr;
  return screens[handle - 1].get();
}

void blank(uint8_t* cells, uint8_t attribute) {
  for (int i = 0; i < screen_bytes; i += cell_bytes) {
    cells[i] = ' ';
    cells[i + 1] = attribute;
  }
}

// The image file's cells; blank cells for what the file does not hold.
void load_image(const char* name, uint8_t* cells) {
  blank(cells, 7);
  if (name == nullptr) return;
  std::string image, why;
  if (emu::read_regular_file(name, &image, &why) == emu::read_result::read)
    std::memcpy(cells, image.data(), std::min(image.size(), size_t{screen_bytes}));
}

void refresh_if_due() {
  if (screen_of(active) == nullptr) return;
  if (emu::clock_ms() - last_refresh >= refresh_ms) emu::refresh_console();
  emu::wake_by(last_refresh + refresh_ms);
}

}  // namespace

extern "C" int16_t register_console_screen(host_screen* record) {
  if (record == nullptr || screens.size() >= 32000) return -1;
  auto s = std::make_unique<screen>();
  s->record = record;
  load_image(record->image_file, s->cells);
  screens.push_back(std::move(s));
  emu::note_screen_change();
  if (!poller_added) {
    poller_added = true;
    emu::add_poller(refresh_if_due);
  }
  return static_cast<int16_t>(screens.size());
}

// Handing out a screen's cells is where the module draws on it.
extern "C" uint8_t* console_screen_cells(int16_t handle) {
  screen* s = screen_of(handle);
  if (handle == active) emu::note_screen_change();
  return s == nullptr ? nullptr : s->cells;
}

extern "C" void leave_console_screen(int16_t handle) {
  if (handle == active && screen_of(handle) != nullptr) {
    active = emu::main_screen;
    emu::note_screen_change();
  }
}

extern "C" void aim_console(uint8_t* cells, int16_t left, int16_t top, int16_t right,
                            int16_t bottom, int16_t) {
  auto clamp = [](int v, int low, int high) { return v < low ? low : v > high ? high : v; };
  printing.cells = cells;
  printing.left = clamp(left, 0, last_column);
  printing.right = clamp(right, printing.left, last_column);
  printing.top = clamp(top, 0, last_row);
  printing.bottom = clamp(bottom, printing.top, last_row);
  printing.column = printing.left;
  printing.row = printing.top;
}

// Counted from the screen's corner, not the window's, and not clamped: console_printf() checks the
// position before each store.
extern "C" void console_cursor(int16_t column, int16_t row) {
  printing.column = column;
  printing.row = row;
}

extern "C" void console_attribute(int16_t attribute) {
  printing.attribute = static_cast<uint8_t>(attribute & 0xFF);
}

// Prints from the cursor one cell a character; a line feed goes to the
// window's next row. Nothing lands outside the aimed window.
extern "C" void console_printf(const char* format, ...) {
  if (format == nullptr) return;
  emu::note_screen_change();
  char text[2048];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\n') {
      printing.column = printing.left;
      ++printing.row;
      continue;
    }
    if (*p == '\r') {
      printing.column = printing.left;
      continue;
    }
    const bool inside = printing.column >= printing.left && printing.column <= printing.right &&
                        printing.row >= printing.top && printing.row <= printing.bottom;
    if (inside && printing.cells != nullptr) {
      const int at = printing.row * screen_row_bytes + printing.column * cell_bytes;
      printing.cells[at] = static_cast<uint8_t>(*p);
      printing.cells[at + 1] = printing.attribute;
    }
    if (printing.column < 1 << 20) ++printing.column;
  }
}

extern "C" void console_repaint() {
  ++repaints;
  emu::note_screen_change();
}
extern "C" void console_hide_cursor() { ++cursor_hides; }

namespace emu {

int16_t active_screen() { return active; }

const uint8_t* active_screen_cells() {
  screen* s = screen_of(active);
  if (s == nullptr) {
    main_screen::draw(console_cells, size);
  } else {
    if (size == console_size{}) return s->cells;
    main_screen::canvas{console_cells, size}.put_screen(s->cells);
  }
  return console_cells;
}

console_size console_size_now() { return size; }

void set_console_size(int columns, int rows) {
  const console_size wanted = bounded_console_size(columns, rows);
  if (wanted == size) return;
  size = wanted;
  note_screen_change();
}

void press_key(uint16_t code) {
  note_key_change();
  if (screen* s = screen_of(active)) {
    if (s->record->key != nullptr) s->record->key(static_cast<int16_t>(code));
    return;
  }
  if (main_screen::key(code)) return;
  for (size_t i = 0; i < screens.size(); ++i) {
    if (code == 0 || screens[i]->record->hot_key != code) continue;
    active = static_cast<int16_t>(i + 1);
    last_refresh = clock_ms();
    if (screens[i]->record->activate != nullptr) screens[i]->record->activate();
    return;
  }
}

bool host_exit_requested() { return main_screen::exit_requested(); }

int repaint_count() { return repaints; }
int hide_cursor_count() { return cursor_hides; }
int console_screen_count() { return static_cast<int>(screens.size()); }

void refresh_console() {
  last_refresh = clock_ms();
  note_screen_change();
  screen* s = screen_of(active);
  if (s != nullptr && s->record->refresh != nullptr) s->record->refresh();
}

}  // namespace emu
