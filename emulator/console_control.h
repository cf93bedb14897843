// The host's console: which screen is on it, what it shows, and the keys the
// sysop presses. The host program and the tests drive the console through this.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "emulator/console_size.h"

namespace emu {

// The host's own main screen; registered module screens have handles from 1.
inline constexpr int16_t main_screen = 0;

// The screen on the console: main_screen or a registered screen's handle.
int16_t active_screen();
// The cells (character, attribute; console_size_now().bytes()) of the screen on
// the console. The main screen is drawn afresh at the console's size on each
// call; a module's screen (80x25) is at the top left of a larger console,
// the rest blank.
const uint8_t* active_screen_cells();
// The console's size: 80x25 until the host's terminal or --console-size
// sets another. A size outside 80x25 to 255x100 is bounded to it.
console_size console_size_now();
void set_console_size(int columns, int rows);

// --- The console's front ends ------------------------------------------------
// A front end of the console (the host's terminal, the attached consoles).
// At the end of a turn in which the screen changed, while any front end is
// watching, the console takes one frame and hands the same cells to every
// one (console_size_now().bytes() of them); a change within a frame
// interval of the last frame waits for the interval's end, unless a key made
// it.
struct screen_watcher {
  std::function<bool()> watching;
  std::function<void(const uint8_t* cells)> show;
};
void add_screen_watcher(screen_watcher watcher);
// Where a screen may have changed: what the module draws, a key, a screen
// brought up, an audit entry, a host message, a caller's call. The front
// ends' next frame looks at the screen then (and, on the main screen, when
// a time it shows ticks over).
void note_screen_change();
// A change a key of the sysop made: its frame is taken at the end of the
// turn, not held back for the frame interval, so every console shows what
// was typed at once.
void note_key_change();
// Counts the changes noted.
uint64_t screen_generation();
// One key of the console keyboard, as a 16-bit BIOS key code. On the main
// screen a registered screen's hot key brings that screen up; on a module's
// screen the key goes to its key routine.
void press_key(uint16_t code);
// True once the sysop pressed ALT-X and then Y on the main screen, or a
// shutdown the sysop announced with ALT-W is due: the host program should
// stop and shut down in order. (ALT-N there runs the nightly cleanup at once;
// ALT-H hangs up a channel, ALT-M sends callers a line.)
bool host_exit_requested();
// How many times the console was asked to repaint (service 510) or to hide
// its cursor (service 513).
int repaint_count();
int hide_cursor_count();
// The least time between two frames the front ends are given, on the host's
// clock: at most about 30 a second.
inline constexpr int64_t frame_interval_ms = 33;
// A short note the main screen shows at the end of its last key line (the
// consoles attached over the console socket and their detach key); empty
// for none.
void set_main_screen_status(const std::string& text);
// Number of registered console screens.
int console_screen_count();
// Calls the active screen's refresh routine now (the host does this about
// once a second on its clock).
void refresh_console();

// --- The host's messages ------------------------------------------------------
// A message of the host ("listening on ...", a warning, the simulated
// callers' tally): kept, with the time on the host's clock, for the main
// screen, and written to standard error as "bbs-host: TEXT" unless held.
void host_message(const std::string& text);
// A message that holds a secret the sysop needs (the web console's address
// with its token): the main screen and a standard error only the host's
// user can read (a terminal, a file of mode 0600 such as BBSHOST.ERR) get
// `text`; any other standard error gets `without_secret`.
void host_message(const std::string& text, const std::string& without_secret);
struct host_message_entry {
  std::string time, text;
  // What standard error gets in place of the text when others may read it
  // (a pipe, the journal, a file not the host's user's only): the text with
  // its secret left out. Empty: the text itself.
  std::string text_for_others;
};
// This run's messages, oldest first (the latest 200 at least).
const std::vector<host_message_entry>& host_messages();
// While held, messages are only kept (standard error is about to move to
// BBSHOST.ERR); the release writes every one kept meanwhile.
void hold_host_messages();
void release_host_messages();
// How callers reach the host ("telnet 127.0.0.1:2323, ssh 127.0.0.1:2222"),
// and why a listener is not there ("telnet is off (--no-telnet)"), for the
// main screen's top.
void set_call_in(const std::string& text, bool callers_can_connect);
const std::string& call_in_text();
bool callers_can_connect();
// The SSH host key's fingerprint ("SHA256:..."), shown on the main screen
// for callers who ask the sysop; empty without SSH.
void set_ssh_fingerprint(const std::string& fingerprint);
const std::string& ssh_fingerprint_text();

}  // namespace emu
