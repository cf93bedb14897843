// The attach client reaching into the emulated host it must not run.
#include "emulator/console_socket/protocol.h"
#include "emulator/control.h"
