// What the full build takes from the host's forum module GALMSG.
#pragma once

#include <cstdint>

inline constexpr int forum_records = 5000;    // forum numbers 0..4999
inline constexpr int forum_name_offset = 30;  // in a forum's record
inline constexpr int forum_name_bytes = 48;   // terminated

extern "C" {
// The record of a forum; its name text starts at forum_name_offset.
const uint8_t* forum_record(int16_t forum_number);
}
