// The letter a console key types: the key decoder hands code page 437 codes
// for the letters a terminal sends, and ALT-letter for "á" to "ú".
#include "emulator/majorbbs/typed_letters.h"

#include "emulator/charset/cp437.h"
#include "emulator/keys.h"

namespace console_typing {

// A UTF-8 terminal sends "á" to "ú" as an xterm sends ALT-letter (the letter
// with bit 7 set), so the console reads them as ALT keys; typed text takes
// them back as the letters they also are.
int typed_letter(uint16_t code) {
  if (code >= 0x20 && code <= 0xFE && code != 0x7F) return code;
  const char letter = emu::letter_of_alt_code(code);
  if (letter == 0) return -1;
  return charset::cp437_from_code_point(0x80u | static_cast<unsigned char>(letter));
}

}  // namespace console_typing
