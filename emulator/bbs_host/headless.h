// The headless console: with --headless the host reads its console from
// standard input, one command a line, while it runs.
//
//   a single character     that key (its ASCII code)
//   ESC, ENTER, F1..F10, UP, DOWN, LEFT, RIGHT, PGUP, PGDN, HOME, END,
//   ALT-A..ALT-Z           that key's BIOS code (names in any case)
//   a number               that 16-bit key code, decimal or 0x hex
//   wait SECONDS           let the host run that long on its clock before
//                          reading the next line
//   snapshot FILE          write the cells of the screen on the console
//                          to FILE, a relative path inside the working
//                          directory (no "..")
//   quit                   shut the host down
//
// End of input shuts the host down as quit does, once a pending wait is over.
// A line that cannot be read gets "headless: line N: ..." on standard error
// and the host goes on.
#pragma once

#include <string>

// Registers the poller that reads standard input on every turn of the host's
// loop. False and a message when standard input cannot be read.
bool headless_start(std::string* error);
// True once "quit" was read or input ended (and no wait is pending): the
// host loop should stop and shut down in order.
bool headless_quit_requested();
// One command line, as read from input (exposed for the tests); `number` is
// the line's number in messages.
void headless_command(const std::string& line, int number);
