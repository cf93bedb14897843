// The terminal front end asking the host's console for its screen.
#include "emulator/charset/cp437.h"
#include "emulator/console_control.h"
