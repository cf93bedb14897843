// The host's per-channel records as MAJORBBS itself changes them. Internal to
// MAJORBBS.
#pragma once

#include <cstdint>

#include "host/majorbbs.h"

namespace users {

// The account record of a channel's user (the host keeps one per channel);
// null outside the channels.
account_record* account_of(int16_t user_number);

}  // namespace users
