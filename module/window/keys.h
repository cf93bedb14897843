// The monitor window's side of the console-screen protocol.
#pragma once

#include <cstdint>

// The Up key: the data pane grows by one row.
inline constexpr int16_t up_key = 0x4800;

void monitor_activate();
int16_t monitor_key(int16_t key);  // always 0
void monitor_refresh();
