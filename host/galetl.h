// What the full build takes from the host's teleconference module GALETL.
#pragma once

#include <cstdint>

#include "host/majorbbs.h"

// A user's teleconference channel number: a channel of its own below
// forum_channel_base, a forum's (forum_channel_base + the forum's number)
// below private_channel_base, else a private room (private_channel_base +
// the host's user number of its owner).
inline constexpr int tele_channel_records = 5000;  // channel numbers 0..4999
inline constexpr int forum_channel_base = tele_channel_records;
inline constexpr int private_channel_base = 10000;
// In the per-user array, the little-endian word at this offset of an element.
inline constexpr int tele_channel_word_offset = 8;
// A channel's record; its name, terminated, at offset 0.
inline constexpr int tele_channel_bytes = 252;

// Substates of a user in the teleconference.
inline constexpr int16_t tele_substate_channel = 1;  // talking on a channel
inline constexpr int16_t tele_substate_private = 2;  // chatting in private
inline constexpr int16_t tele_substate_linking = 3;
inline constexpr int16_t tele_substate_profile = 10;  // editing the profile

extern "C" {
// Per-user teleconference records, by user number.
extern host_array* tele_users;
// Teleconference channels, tele_channel_bytes a record by channel number.
extern uint8_t* tele_channels;
}
