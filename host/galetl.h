// What the full build takes from the host's teleconference module GALETL.
#pragma once

#include <cstdint>

#include "host/majorbbs.h"

extern "C" {
// Per-user teleconference records; the word at offset 8 of an element is the
// user's teleconference channel number.
extern host_array* tele_users;
// Teleconference channels, 252-byte records by channel number, name at offset 0.
extern uint8_t* tele_channels;
}
