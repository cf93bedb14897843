// What the host does with the lines of a user on line: the main menu, "Who is
// on" and the modules plugged in by state. Internal to MAJORBBS.
#pragma once

#include <cstdint>

namespace sessions {

// A line of a user on line (class 2), with the user's record current.
void input(int16_t user_number, const char* line);
// The user's call ends (carrier lost or hung up) while on line.
void ended(int16_t user_number);
// The serial library's echo switch and whether the caller is simulated.
void set_echo(int16_t user_number, bool on);
// What the serial library is told of the channel's next lines: they are
// passwords, or they wait for a password verdict.
void expect_password(int16_t user_number, bool on);
void await_verdict(int16_t user_number, bool on);
bool simulated(int16_t user_number);
// What the channel's user is doing, as "Who is on" says it: "Logging on",
// "Signing up", "Teleconference", ...
const char* doing(int16_t user_number);

}  // namespace sessions
