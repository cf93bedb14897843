// The interface depending on the emulated host.
#include "emulator/control.h"
