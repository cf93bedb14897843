// Simulated callers: callers inside the host that use the same serial lines as
// telnet callers. They read what the host sends them, wait for its prompts and
// type at a human pace on the host's clock: they log on (now and then with a
// wrong password first), sign up, go between the menu, the teleconference's
// channels, forum channels and private chats, and the forums, type short and
// long lines, abort output, drop carrier, and call again later.
#pragma once

#include <cstdint>
#include <string>

namespace emu {

// Starts `count` callers (1 to 256); the same seed gives each caller the same
// choices. Their accounts live in memory only.
bool start_simulated_callers(int count, uint32_t seed, std::string* error);
void stop_simulated_callers();  // every one on line drops carrier

struct simulated_tally {
  int calls, busy, log_ons, sign_ups, wrong_passwords, lines, aborts, carrier_drops, goodbyes,
      gave_up;
};
simulated_tally simulated_callers_tally();

}  // namespace emu
