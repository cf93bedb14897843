// The terminal front end asking the host's console for its screen.
#include "emulator/terminal/render.h"
#include "emulator/console_control.h"
