// Every channel in use keeps its caller's screen: what the host sent the
// caller, drawn by a virtual terminal of the caller's window size, for the
// sysop's spy screen (ALT-S) and the tests. The serial layer opens, feeds,
// sizes and closes them; nothing else writes to one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "emulator/caller_screen/caller_terminal.h"

namespace emu {

// A caller came on the channel: a blank screen of the window's size (0 x 0:
// the default 80 x 25, until the client tells its size).
void open_caller_screen(int16_t user_number, uint16_t columns, uint16_t rows);
// The call ended: the screen goes with it.
void close_caller_screen(int16_t user_number);
void resize_caller_screen(int16_t user_number, uint16_t columns, uint16_t rows);
// Bytes the caller is sent, as its terminal reads them: UTF-8, or code page
// 437 (each byte the PC's glyph, the control bytes controls).
void feed_caller_screen(int16_t user_number, const char* bytes, size_t count, bool utf8);
// The channel's screen; nullptr when nobody is on it.
const caller_screen::terminal* caller_screen_of(int16_t user_number);
// The screen on the console follows this channel's (-1: none): output for it
// marks the console's screen as changed.
void watch_caller_screen(int16_t user_number);
// How many channels keep a screen now.
size_t caller_screens_open();

}  // namespace emu
