// The letters the sysop types at the console, in code page 437, for every
// place on the console that takes typed text (the main screen's questions,
// the chat with a caller). Internal to MAJORBBS.
#pragma once

#include <cstdint>

namespace console_typing {

// The code page 437 letter a key types, or -1 for a key that types none.
int typed_letter(uint16_t code);

}  // namespace console_typing
