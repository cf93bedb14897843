// The monitor window's side of the console-screen protocol.
#pragma once

#include <cstdint>

// PC BIOS key codes: the character for plain keys, the scan code in the
// high byte for the others.
inline constexpr int16_t alt_v_key = 0x2F00;  // the monitor window's hot key
inline constexpr int16_t escape_key = 27;
inline constexpr int16_t f1_key = 0x3B00;
inline constexpr int16_t alt_l_key = 0x2600;
inline constexpr int16_t up_key = 0x4800;  // the data pane grows by one row
inline constexpr int16_t down_key = 0x5000;
inline constexpr int16_t page_up_key = 0x4900;
inline constexpr int16_t page_down_key = 0x5100;

void monitor_activate();
int16_t monitor_key(int16_t key);  // always 0
void monitor_refresh();
