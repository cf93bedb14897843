// The delayed start's record of the monitor window, handed to the host's
// console-screen registration (the host keeps its address).
#pragma once

#include "host/majorbbs.h"

extern host_screen console_screen_record;

// Two of delayed_init's steps, named so that the fuzz targets run them too.
// Allocates both back buffers and blanks them, or leaves neither: 1 when both
// exist.
int16_t allocate_back_buffers();
// Brings the data pane from the lowest height up to its saved one.
void replay_pane_height();
