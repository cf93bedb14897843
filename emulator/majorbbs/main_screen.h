// The host's own main screen: where callers connect, who is on, the latest
// audit-trail entries and the host's messages, and the sysop's keys that act
// on the host and its callers. A cell buffer like every console screen, so
// every front end of the console shows the same cells. Internal to MAJORBBS.
#pragma once

#include <cstdint>

#include "emulator/console_size.h"

namespace main_screen {

// Draws the screen afresh into `cells` (size.bytes()): the larger the
// console, the more callers, audit entries and messages it shows. While
// the sysop chats with a caller, the chat (chat.h, at the console's size),
// whose keys these are then.
void draw(uint8_t* cells, emu::console_size size);
// A key pressed on the main screen; false when it is none of the screen's
// (a registered screen's hot key, say). While a question is asked every key
// answers it.
bool key(uint16_t code);
// True once the sysop confirmed ALT-X, or an announced shutdown is due.
bool exit_requested();
// When, after `now_ms`, a time the screen shows next ticks over by itself
// (a caller's idle time, the shutdown's countdown); INT64_MAX for never.
int64_t next_change_ms(int64_t now_ms);

}  // namespace main_screen
