// The host's per-channel records as MAJORBBS itself changes them. Internal to
// MAJORBBS.
#pragma once

#include <cstdint>

#include "host/majorbbs.h"

namespace users {

// The account record of a channel's user (the host keeps one per channel);
// null outside the channels.
account_record* account_of(int16_t user_number);

// When the channel's caller connected and last sent a line, on the host's
// clock in milliseconds; null outside the channels.
struct call_time {
  int64_t came_ms = 0;
  int64_t last_input_ms = 0;
};
call_time* call_time_of(int16_t user_number);

// The channel on line with the account `user_id` (any case), other than
// `except`; -1 for none. A caller logging on or signing up holds no account.
int16_t on_line_as(const char* user_id, int16_t except = -1);

}  // namespace users
