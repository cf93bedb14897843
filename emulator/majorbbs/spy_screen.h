// The spy screen: a caller's screen, live and read-only, on the console in
// the main screen's place, above a status line naming the caller. Internal
// to MAJORBBS.
#pragma once

#include <cstdint>

namespace spy_screen {

// Shows the screen of the caller on `user_number`, on the call that began
// at `came_ms`.
void start(int16_t user_number, int64_t came_ms);
bool showing();
// Draws it into `cells` (screen_bytes). False, and the spy screen ended with
// a note on the main screen, once that call is over.
bool draw(uint8_t* cells);
// Esc goes back to the main screen; every other key is ignored.
void key(uint16_t code);

}  // namespace spy_screen
