// What the host calls once the monitor runs: the periodic save, the nightly
// rotation of the activity log and the shutdown.
#pragma once

#include <cstdint>

// How often periodic_save looks for changed settings.
inline constexpr int16_t save_interval_seconds = 61;

// Every 61 seconds: saves the settings when they changed.
void periodic_save();
// Nightly: rotates "QD_VN.LOG" into "QD_VN.OLD".
void cleanup();
// At the host's shutdown: frees the buffers, saves the settings.
void shutdown();
