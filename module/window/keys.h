// The monitor window's side of the console-screen protocol (its keys are the
// BIOS key codes of host/majorbbs.h).
#pragma once

#include <cstdint>

void monitor_activate();
int16_t monitor_key(int16_t key);  // always 0
void monitor_refresh();
