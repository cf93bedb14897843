// Code page 437 as the PC's text-mode font draws it: every byte has a glyph,
// the control range 0x01-0x1F and 0x7F included; 0x00 and 0xFF are blank.
#pragma once

#include <cstdint>

namespace charset {

// The Unicode code point the PC font draws for a byte.
uint32_t cp437_code_point(uint8_t byte);
// The same glyph as UTF-8: 1 to 3 bytes written to `out`; returns the count.
int cp437_utf8(uint8_t byte, char out[4]);
// The byte whose glyph is `code_point` (0x20-0xFE only, so typed text never
// becomes a control byte); -1 when code page 437 has no such glyph.
int cp437_from_code_point(uint32_t code_point);

}  // namespace charset
