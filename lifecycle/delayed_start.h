// The delayed start's record of the monitor window, handed to the host's
// console-screen registration (the host keeps its address).
#pragma once

#include "host/majorbbs.h"

extern host_screen console_screen_record;
