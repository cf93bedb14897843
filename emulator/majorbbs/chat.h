// The sysop's chat with one caller on line: the console shows the caller's
// lines above and the sysop's below, and takes the sysop's typing; the
// caller's lines come to the chat instead of their module, after the host's
// input routine has seen them. One chat at a time. Internal to MAJORBBS.
#pragma once

#include <cstdint>

namespace main_screen {
struct canvas;
}

namespace chat {

// Starts a chat with the caller on `user_number` (on line), who is told
// the sysop joined them; false, and nothing done, while a chat is on.
bool begin(int16_t user_number);
// Whether a chat is on: the console shows it and its keys type into it.
bool on();
// A line of the caller on `user_number`, once the host's input routine has
// had it: true when it went to the chat (and so not to their module).
bool take_line(int16_t user_number, const char* line);
// The call on `user_number` ends: a chat with that caller ends with it, and
// the main screen says so.
void call_ended(int16_t user_number);
// Draws the chat on the whole console.
void draw(const main_screen::canvas& c);
// A key of the console while the chat is on: a letter, Backspace, Enter to
// send the line, Esc to end the chat.
void key(uint16_t code);

}  // namespace chat
