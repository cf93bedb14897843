// The spy screen: a caller's screen, live and read-only, on the console in
// the main screen's place, above a status line naming the caller. Internal
// to MAJORBBS.
#pragma once

#include <cstdint>

#include "emulator/majorbbs/screen_canvas.h"

namespace spy_screen {

// Shows the screen of the caller on `user_number`, on the call that began
// at `came_ms`.
void start(int16_t user_number, int64_t came_ms);
bool showing();
// Draws it on the console's canvas, at the console's size. False, and the
// spy screen ended with a note on the main screen, once that call is over.
bool draw(const main_screen::canvas& c);
// Esc goes back to the main screen; every other key is ignored.
void key(uint16_t code);

}  // namespace spy_screen
