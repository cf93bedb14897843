// The emulated teleconference (GALETL) and forums (GALMSG): starting them,
// and what the tests and the host program set up for a module to read.
#pragma once

#include <cstdint>
#include <string>

#include "host/galetl.h"  // the teleconference's record layout
#include "host/galmsg.h"  // the forums'

namespace emu {

inline constexpr int tele_user_slots = 256;  // elements of the per-user array

// The teleconference channel number of a user (the word at
// tele_channel_word_offset of its element). Setting it is false, and reading
// it 0, for a user number outside the array.
bool set_tele_channel(int user_number, uint16_t channel);
uint16_t tele_channel(int user_number);
// The user numbers whose teleconference channel number is `channel`, in
// order, into `users` (room for tele_user_slots); how many. In one pass over
// the array: what the teleconference scans for every chat line.
int users_on_tele_channel(uint16_t channel, int16_t* users);
// The name of a teleconference channel (cut to 251 characters). False for a
// channel number outside 0..4999.
bool set_tele_channel_name(int channel, const std::string& name);
// The name of a forum (cut to 47 characters). False outside 0..4999.
bool set_forum_name(int forum, const std::string& name);

// The teleconference (GALETL) and the forums (GALMSG): named channels and
// forums, and their modules plugged in at their states.
void start_teleconference();
void start_forums();
// A forum's name, or "" when there is no such forum. Forums are numbered
// from 1 to forum_count().
const char* forum_name(int forum);
int forum_count();

}  // namespace emu
