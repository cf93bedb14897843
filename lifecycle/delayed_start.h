// The delayed start's record of the monitor window, handed to the host's
// console-screen registration (the host keeps its address).
#pragma once

#include "host/majorbbs.h"

extern struct console_screen_record console_screen_record;
