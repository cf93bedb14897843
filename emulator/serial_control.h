// The host's serial channels, as the host program, its transports (telnet,
// simulated callers) and the tests drive them. A transport opens a channel
// when a caller connects, queues each line the caller sends and drops the
// carrier when the caller goes; the host's loop does the rest. The module
// never includes this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace emu {

// Statuses the serial library reports through _BTUSTS.
inline constexpr int16_t status_input_ready = 3;
inline constexpr int16_t status_output_aborted = 6;
inline constexpr int16_t status_lost_carrier = 11;
inline constexpr int16_t status_invalid_command = 13;
inline constexpr int16_t status_output_empty = 191;
inline constexpr int16_t status_nothing_pending = 192;  // what _BTUSTS gives for an empty queue
inline constexpr int16_t status_housekeeping = 240;
inline constexpr int16_t status_input_overflow = 251;

// --- The serial library (GALGSBL.so) -------------------------------------------
// Queues a status for the channel of `user_number`. False when the user
// number is outside the channels or the channel's queue is full.
bool queue_status(int16_t user_number, int16_t status);
// A line the caller sent: kept in the channel's line queue and announced with
// status 3. A full line queue drops the line and reports status 251 instead.
// The queued copy is wiped once the host has taken it.
bool queue_input(int16_t user_number, const char* line);
// The caller's carrier dropped: status 11; the host frees the channel when its
// loop reads it.
bool drop_carrier(int16_t user_number);
size_t pending_statuses(int16_t user_number);
// One turn of the host's serial work: for every channel with a status pending,
// _BTUSTS through its entry, then what the status asks for (3: the next queued
// line to _PACCIT; 11: the channel freed). Registered as a poller on first use.
void serve_channels();
// Test switch: runs inside _BTUSTS, after the status was taken from the queue.
void set_btusts_inner(std::function<void(int16_t user_number)> inner);

// --- The host's channel handling (MAJORBBS.so) ----------------------------------
// Accounts keep only a salted hash of the password. False on an empty or
// overlong user-ID or password, or when hashing fails.
bool add_account(const std::string& user_id, const char* password);
// A caller connects: the channel logs on (class 1) and asks for a user-ID
// (substate 1). False when the user number is outside the channels or the
// channel is in use.
bool open_channel(int16_t user_number);
// The channel is vacant again (class 0) and shows so on the console.
void free_channel(int16_t user_number);
// One input line of the channel's caller, as the host takes it: the current
// user, the user-table record, the account, the input text and length and the
// status word (3) are set, then _PACCIT is called through its entry. At
// substate 2 the line is the password: it is checked against the account and
// wiped, the input text becomes "<password>" or "<invalid password>", and
// _SHOCHL shows the channel; the line never reaches _PACCIT.
void deliver_input(int16_t user_number, const char* line);
// A password line at substate 2. True when it was accepted (the caller is
// then on line, class 2); false when wrong or not asked for.
bool type_password(int16_t user_number, const char* password);
// Opens the channel if vacant, sends the user-ID, then the password. True
// when the caller is on line afterwards.
bool log_on(int16_t user_number, const std::string& user_id, const char* password);

// What _SHOCHL showed, oldest first: its arguments are the user number, the
// channel's class word, a flag character ('L' logging on, 'P' password
// checked, '*' on line, ' ' vacant) and the colour attribute of the entry.
struct shown_channel {
  int16_t user_number;
  int16_t class_word;
  char flag;
  int16_t colour;
};
const std::vector<shown_channel>& shown_channels();
// The lines _PACCIT processed, oldest first.
struct processed_line {
  int16_t user_number;
  std::string text;
};
const std::vector<processed_line>& processed_lines();
// Test switches of _PACCIT: `inner` runs inside it (after the line was
// processed); a `result_status` of 0 or more is left in the status word.
void set_paccit_inner(std::function<void()> inner);
void set_paccit_result(int16_t result_status);

}  // namespace emu
