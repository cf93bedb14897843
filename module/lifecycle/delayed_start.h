// The delayed start: one second after start-up it patches the host's
// routines and brings the monitor window to life.
#pragma once

#include <cstdint>

#include "host/majorbbs.h"

// Brings the monitor to life one second after start-up (patches, buffers,
// the console screen under ALT-V).
void delayed_init();

// The record of the monitor window, handed to the host's console-screen
// registration (the host keeps its address).
extern host_screen console_screen_record;

// Two of delayed_init's steps, named so that the fuzz targets run them too.
// Allocates both back buffers and blanks them, or leaves neither: 1 when both
// exist.
int16_t allocate_back_buffers();
// Brings the data pane from the lowest height up to its saved one.
void replay_pane_height();
