// The monitor window's side of the console-screen protocol (its keys are the
// BIOS key codes of host/majorbbs.h).
#pragma once

#include <cstdint>

// One key of the monitor window: the codes that press it, what it does,
// whether that changes a setting the settings file keeps, and its lines in
// the help box (none: the help box does not list it).
struct monitor_command {
  uint16_t codes[3];  // 0 pads
  void (*act)();
  bool marks_dirty;
  const char* help[3];  // nullptr pads
};

// Every key of the window, in the order the help box lists them; *count
// gets how many.
const monitor_command* monitor_commands(int* count);

void monitor_activate();
int16_t monitor_key(int16_t key);  // always 0
void monitor_refresh();
