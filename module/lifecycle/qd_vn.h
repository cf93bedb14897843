// The module's start-up and its settings file: the module's one export and
// the record it hands the host.
#pragma once

#include <cstdint>

#include "host/majorbbs.h"

extern host_module module_record;  // the module record handed to the host

extern "C" __attribute__((visibility("default"))) void _INIT__MON();

// Writes the settings file: seven header lines, then `size` bytes of `block`,
// through a file beside it ("QD_VN.CFG.NEW") renamed over it. 1 when written;
// 0 and one error line when it could not be, with the old file kept.
int16_t XW_cfg_save(const char* path, const void* block, int16_t size);
// Zeroes `size` bytes of `block`, then fills them from the settings file.
// 1 when the block was read, 0 (and an error line) otherwise.
int16_t XW_cfg_load(const char* path, void* block, int16_t size);
// Start-up's load of words 0-5 from the settings file: a pane height below
// the lowest (or none at all) is taken as the lowest, and the settings count
// as saved.
void load_saved_settings();
