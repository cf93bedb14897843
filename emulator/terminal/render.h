// Turning a console screen's cells into terminal output: a pure function from
// the last frame sent and the new one to the bytes that bring the terminal
// from one to the other, so it can be tested without a terminal.
#pragma once

#include <cstdint>
#include <string>

#include "emulator/console_size.h"

namespace term {

struct render_options {
  // Attribute bit 7 as a bright background instead of blinking.
  bool bright_background = false;
};

// The SGR sequence for a PC attribute: "\x1b[0;FG;BG[;5]m". PC colours are
// blue-green-red from bit 0, ANSI colours red-green-blue, so bits 0 and 2 of
// each colour swap.
std::string attribute_sgr(uint8_t attribute, const render_options& options);

// The bytes that change the terminal from `previous` to `next` (both frames
// of `size`: character, attribute, row after row). Only the top left
// `shown` part of the frame is drawn (a terminal smaller than the frame
// clips it); `shown` is at most `size`. With `previous` null the whole
// screen is drawn after clearing it. Only changed cells are written; the
// cursor moves only where the next changed cell is not the next column, and
// SGR is sent only when the attribute changes. The cursor is hidden first.
// Empty when nothing changed.
std::string render_frame(const uint8_t* previous, const uint8_t* next,
                         const render_options& options, emu::console_size size = {},
                         emu::console_size shown = {});

// What a terminal smaller than the screen shows instead: a cleared screen and
// a line that says how big it must be and how big it is.
std::string render_too_small(int columns, int rows);

}  // namespace term
