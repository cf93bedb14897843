// What the full build takes from the host's forum module GALMSG.
#pragma once

#include <cstdint>

extern "C" {
// The record of a forum; its name text starts at offset 30.
const uint8_t* forum_record(int16_t forum_number);
}
