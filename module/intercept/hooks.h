// The hooks that take the place of the three patched host routines. Each has
// the routine's own parameters and result, runs the routine first, and then
// shows the event in the data pane (and the activity log), but only while the
// data buffer exists.
#pragma once

#include <cstdint>

int16_t btusts_hook(int16_t user_number);                   // for GALGSBL _BTUSTS
void paccit_hook();                                         // for MAJORBBS _PACCIT
void shochl_hook(int16_t a, int16_t b, char c, int16_t d);  // for MAJORBBS _SHOCHL
