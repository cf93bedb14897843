// The information screens: help, version and configuration, each in a box
// drawn over the panes on the screen buffer until the next key.
#pragma once

#include <cstdint>

// Fetches the screen buffer, draws the empty double-line box over rows 5-20,
// columns 10-69, and sets box_shown.
void draw_info_box();
void show_help();
void show_version();
void show_configuration();
// "YES" for a non-zero flag, else "NO".
const char* yes_no_text(int16_t flag);
