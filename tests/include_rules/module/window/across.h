// The module reaching into the emulated host, by a path and directly.
#include "../../emulator/control.h"
#include "emulator/control.h"
#include "logs/upward.h"
