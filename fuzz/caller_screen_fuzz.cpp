// Any bytes onto a caller's screen, as a channel's output feeds it, between
// window changes of any size, watched on the spy screen at the smallest and
// the largest console: the screen keeps within 20x1 to 250x100 with its
// cursor on it, and the console's cells are drawn whole, with the status
// row naming the channel.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "emulator/caller_screens.h"
#include "emulator/console_control.h"
#include "emulator/control.h"
#include "emulator/keys.h"
#include "fuzz/fuzz_directory.h"
#include "host/majorbbs.h"

namespace {

void fail(const char* what) {
  std::fprintf(stderr, "caller screen fuzz: %s\n", what);
  std::abort();
}

// Splits the input into writes at each "\xff\xfe", the four bytes after one
// being the new window's columns and rows (big-endian, as telnet's NAWS).
constexpr std::string_view window_change = "\xff\xfe";

uint16_t word(const uint8_t* at) { return static_cast<uint16_t>(at[0] << 8 | at[1]); }

void check_screen() {
  const caller_screen::terminal* t = emu::caller_screen_of(0);
  if (t == nullptr) fail("the screen went");
  if (t->columns() < caller_screen::least_columns || t->columns() > caller_screen::most_columns ||
      t->rows() < 1 || t->rows() > caller_screen::most_rows)
    fail("a size outside 20x1 to 250x100");
  if (t->cursor_row() < 0 || t->cursor_row() >= t->rows() || t->cursor_column() < 0 ||
      t->cursor_column() >= t->columns())
    fail("the cursor off the screen");
}

void check_console(int columns, int rows) {
  emu::set_console_size(columns, rows);
  const uint8_t* cells = emu::active_screen_cells();
  const uint8_t* status = cells + (rows - 1) * columns * cell_bytes;
  const char expected[] = " Channel 00 (";
  for (size_t i = 0; i + 1 < sizeof expected; ++i)
    if (status[i * cell_bytes] != static_cast<uint8_t>(expected[i])) fail("no status row");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::working_directory();
  if (size < 5) return 0;
  emu::set_channels(1);
  emu::user_setup caller;
  caller.user_id = "Fuzz";
  emu::set_user(0, caller);
  const bool utf8 = (data[0] & 1) != 0;
  emu::open_caller_screen(0, word(data + 1), word(data + 3));
  emu::press_key(key_alt_s);
  emu::press_key('0');
  emu::press_key(key_enter);
  const std::string_view rest(reinterpret_cast<const char*>(data + 5), size - 5);
  for (size_t at = 0; at <= rest.size();) {
    const size_t next = std::min(rest.find(window_change, at), rest.size());
    emu::feed_caller_screen(0, rest.data() + at, next - at, utf8);
    check_screen();
    at = next + window_change.size();
    if (at + 4 > rest.size()) break;
    const auto* size_bytes = reinterpret_cast<const uint8_t*>(rest.data() + at);
    emu::resize_caller_screen(0, word(size_bytes), word(size_bytes + 2));
    check_screen();
    at += 4;
  }
  check_console(screen_columns, screen_rows);
  check_console(emu::max_console_columns, emu::max_console_rows);
  emu::press_key(key_escape);
  emu::close_caller_screen(0);
  return 0;
}
