// The callers' screens, one a channel in use, fed with what each caller is
// sent; the one the console watches marks the console's screen on output.
#include "emulator/caller_screens.h"

#include <memory>
#include <string>
#include <string_view>

#include "emulator/charset/caller_text.h"
#include "emulator/console_control.h"
#include "emulator/control.h"

namespace {

std::unique_ptr<caller_screen::terminal> screens[emu::max_channels];
int16_t watched = -1;
// The last code page 437 output turned into UTF-8, kept to save an
// allocation a write.
std::string letters;

}  // namespace

namespace emu {

void open_caller_screen(int16_t user_number, uint16_t columns, uint16_t rows) {
  if (!valid_user(user_number)) return;
  screens[user_number] = std::make_unique<caller_screen::terminal>(columns, rows);
  if (user_number == watched) note_screen_change();
}

void close_caller_screen(int16_t user_number) {
  if (!valid_user(user_number) || screens[user_number] == nullptr) return;
  screens[user_number].reset();
  if (user_number == watched) note_screen_change();
}

void resize_caller_screen(int16_t user_number, uint16_t columns, uint16_t rows) {
  if (!valid_user(user_number) || screens[user_number] == nullptr) return;
  screens[user_number]->resize(columns, rows);
  if (user_number == watched) note_screen_change();
}

void feed_caller_screen(int16_t user_number, const char* bytes, size_t count, bool utf8) {
  if (!valid_user(user_number) || screens[user_number] == nullptr || count == 0) return;
  if (utf8 || !charset::beyond_ascii({bytes, count})) {
    screens[user_number]->write({bytes, count});
  } else {
    letters.clear();
    charset::cp437_to_utf8({bytes, count}, &letters);
    screens[user_number]->write(letters);
  }
  if (user_number == watched) note_screen_change();
}

const caller_screen::terminal* caller_screen_of(int16_t user_number) {
  return valid_user(user_number) ? screens[user_number].get() : nullptr;
}

void watch_caller_screen(int16_t user_number) {
  watched = user_number;
  note_screen_change();
}

size_t caller_screens_open() {
  size_t open = 0;
  for (const auto& s : screens) open += s != nullptr;
  return open;
}

}  // namespace emu
