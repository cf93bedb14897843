// The host's own modules as its callers use them: the log-on, the main menu,
// "Who is on", and the modules of the host's libraries (the teleconference
// of GALETL, the forums of GALMSG), which plug in here by state. The module
// never includes this.
#pragma once

#include <cstdint>

#include "host/majorbbs.h"  // the class words and substates

namespace emu {

// States: indexes into the module table, whose descriptions the console's
// channel pane shows.
inline constexpr int16_t state_log_on = 0;
inline constexpr int16_t state_main_menu = 1;
inline constexpr int16_t state_teleconference = 2;
inline constexpr int16_t state_forums = 3;
inline constexpr int16_t state_who_is_on = 4;

// A module a user on line enters from the main menu. Every routine runs with
// the user's record current; `input` gets each line the user sends while in
// the module; `leave` runs when the call ends inside it.
struct menu_module {
  void (*enter)(int16_t user_number);
  void (*input)(int16_t user_number, const char* line);
  void (*leave)(int16_t user_number);
};
void set_menu_module(int16_t state, const menu_module& module);

// Output for a user's caller (through the serial library's bounded buffer).
void send_text(int16_t user_number, const char* text);
void send_format(int16_t user_number, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Output that carries what another caller typed (chat, a forum message, a
// profile line). To a caller whose terminal has not shown it reads UTF-8,
// the bytes 0x80 to 0x9F go as "?": they are letters of code page 437 but
// C1 controls to an 8-bit terminal (0x9B is CSI), which one caller must not
// be able to send another. A UTF-8 caller gets them as the letters.
void send_caller_text(int16_t user_number, const char* text);
// Back to the main menu, with the menu shown.
void to_main_menu(int16_t user_number);
// The host ends the call (the caller is told goodbye first by the caller of
// this).
void end_call(int16_t user_number);
// The user number of a user on line with that user-ID (any case), or -1.
int16_t user_on_line(const char* user_id);

}  // namespace emu
