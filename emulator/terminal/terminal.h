// The sysop's console on a real terminal: a screen of cells drawn with ANSI
// colours on the alternate screen, and the terminal's keys decoded to PC
// BIOS key codes. It knows nothing of the host: its owner hands it each new
// screen and takes the keys, and it watches the terminal on the owner's
// libuv loop (the host's own, or that of `bbs-host attach`).
#pragma once

#include <uv.h>

#include <cstdint>
#include <functional>
#include <string>

#include "emulator/console_size.h"

struct terminal_options {
  // Attribute bit 7 as a bright background instead of blinking text.
  bool bright_background = false;
  // How long a lone Esc (or a sequence the line split) waits for the rest.
  int esc_delay_ms = 50;
  // When set (an open file, which the console takes over) and standard
  // error is the terminal, standard error goes to it while the console
  // runs, so messages cannot garble the screen; it is put back when the
  // console stops, or at once on a crash.
  int stderr_fd = -1;
  // Ctrl-C is a key for the console (the host's own asks before it ends the
  // host) instead of SIGINT (which stops the host, or detaches a console).
  bool ctrl_c_is_a_key = false;
};

// What the terminal tells its owner, on the owner's loop.
struct terminal_events {
  std::function<void(uint16_t code)> key;  // a key the sysop pressed
  std::function<void()> quit;  // SIGINT, SIGTERM or SIGHUP came, or the terminal went away
  // The terminal's size in cells, once it is taken over and after each
  // resize; unset: the owner does not ask.
  std::function<void(int columns, int rows)> resize;
};

// Takes over the terminal on standard input and output (both must be one):
// raw keys, alternate screen, hidden cursor, a request to a terminal smaller
// than the console screen (screen_columns x screen_rows) to grow to that
// size (xterm's window operation; other terminals ignore it), signal
// handlers that restore it; then watches standard input on `loop`. False
// and a message when standard input or output is not a terminal or cannot
// be set up. Call it after the program has installed its own SIGINT/SIGTERM
// handlers: these are kept and called after the terminal is restored.
bool terminal_console_start(uv_loop_t* loop, const terminal_options& options,
                            terminal_events events, std::string* error);
// Shows a frame of `size` (size.bytes() of cells) at the terminal's top
// left, clipped to a terminal smaller than it, writing only what differs
// from what the terminal shows; kept to be drawn again when the terminal is
// resized.
void terminal_show(const uint8_t* cells, emu::console_size size);
// True while the terminal is taken over.
bool terminal_console_running();
// True once a quit signal came or the terminal went away.
bool terminal_quit_requested();
// Gives the terminal back as it was (also done at exit, on the signals
// above and on crash signals) and closes its handles on the loop. Safe to
// call more than once.
void terminal_console_stop();
