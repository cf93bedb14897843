// What the module takes from the host's serial-communications library GALGSBL:
// a channel's statuses, as _BTUSTS reports them.
#pragma once

#include <cstdint>

inline constexpr int16_t status_input_ready = 3;  // a line is in input_text
inline constexpr int16_t status_output_aborted = 6;
inline constexpr int16_t status_lost_carrier = 11;
inline constexpr int16_t status_invalid_command = 13;
inline constexpr int16_t status_output_empty = 191;
inline constexpr int16_t status_nothing_pending = 192;  // the channel's queue is empty
inline constexpr int16_t status_housekeeping = 240;
inline constexpr int16_t status_input_overflow = 251;
inline constexpr int16_t status_echo_overflow = 252;
inline constexpr int16_t status_output_overflow = 253;
inline constexpr int16_t status_status_overflow = 254;
inline constexpr int16_t status_command_overflow = 255;

extern "C" {
// The next status of a channel's serial line.
int16_t _BTUSTS(int16_t user_number);
}
