// SSH taking a helper of the telnet line's.
#include "emulator/telnet/telnet_server.h"
