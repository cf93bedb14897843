// The module reaching into the emulated host, directly and by a path.
#include "logs/upward.h"
#include "emulator/control.h"
#include "../../emulator/control.h"
