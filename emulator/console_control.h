// The host's console: which screen is on it, what it shows, and the keys the
// sysop presses. The host program and the tests drive the console through this.
#pragma once

#include <cstdint>
#include <string>

namespace emu {

// The host's own main screen; registered module screens have handles from 1.
inline constexpr int16_t main_screen = 0;

// The screen on the console: main_screen or a registered screen's handle.
int16_t active_screen();
// The 4000 cells (character, attribute) of the screen on the console. For the
// main screen they are drawn afresh from the audit trail on each call.
const uint8_t* active_screen_cells();
// One key of the console keyboard, as a 16-bit BIOS key code. On the main
// screen a registered screen's hot key brings that screen up; on a module's
// screen the key goes to its key routine.
void press_key(uint16_t code);
// True once the sysop pressed ALT-X and then Y on the main screen: the host
// program should stop and shut down in order. (ALT-N there runs the nightly
// cleanup at once.)
bool host_exit_requested();
// How many times the console was asked to repaint (service 510) or to hide
// its cursor (service 513).
int repaint_count();
int hide_cursor_count();
// A short line the main screen shows at the right of its title row (the
// consoles attached over the console socket and their detach key); empty
// for none.
void set_main_screen_status(const std::string& text);
// Number of registered console screens.
int console_screen_count();
// Calls the active screen's refresh routine now (the host does this about
// once a second on its clock).
void refresh_console();

}  // namespace emu
