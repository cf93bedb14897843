// What the module takes from the host's serial-communications library GALGSBL.
#pragma once

#include <cstdint>

extern "C" {
// The next status of a channel's serial line.
int16_t _BTUSTS(int16_t user_number);
}
