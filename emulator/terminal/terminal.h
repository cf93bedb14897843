// The sysop's console on a real terminal: the screen on the host's console
// drawn with ANSI colours on the alternate screen, and the terminal's keys
// passed to it as PC BIOS key codes. The host program's only view of this
// folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct terminal_options {
  // Attribute bit 7 as a bright background instead of blinking text.
  bool bright_background = false;
  // How long a lone Esc (or a sequence the line split) waits for the rest.
  int esc_delay_ms = 50;
  // When set and standard error is the terminal, standard error goes to this
  // file (appended) while the console runs, so messages cannot garble the
  // screen; it is put back when the console stops, or at once on a crash.
  std::string stderr_file;
  // Where the screen comes from and where the keys go: the host's own
  // console unless set (an attached console sets both).
  std::function<const uint8_t*()> screen;
  std::function<void(uint16_t)> key;
  // Ctrl-C is a key for the console (the host's own asks before it ends the
  // host) instead of SIGINT (which stops the host, or detaches a console).
  bool ctrl_c_is_a_key = false;
};

// Takes over the terminal on standard input and output (both must be one):
// raw keys, alternate screen, hidden cursor, a request to a terminal smaller
// than 80x25 to grow to that size (xterm's window operation; other terminals
// ignore it), signal handlers that restore
// it, audit echo to standard output off; then registers the poller that
// reads keys and draws at most about 30 frames a second. False and a
// message when standard input or output is not a terminal or cannot be set
// up. Call it after the host program has installed its own SIGINT/SIGTERM
// handlers: these are kept and called after the terminal is restored.
bool terminal_console_start(const terminal_options& options, std::string* error);
// True once the host should stop: ALT-X confirmed with Y on the main screen,
// SIGINT, SIGTERM or SIGHUP, or the terminal went away.
bool terminal_quit_requested();
// Gives the terminal back as it was (also done at exit and on the signals
// above and crash signals). Safe to call more than once.
void terminal_console_stop();
