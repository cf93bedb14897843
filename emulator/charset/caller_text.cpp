// UTF-8 decoding is strict (no overlong forms, no surrogates, nothing past
// U+10FFFF), so that any other byte sequence is taken as code page 437.
#include "emulator/charset/caller_text.h"

#include <cstdint>

#include "emulator/charset/cp437.h"

namespace charset {
namespace {

// The code point of the UTF-8 sequence at text[at] and its length; length 0
// when no valid sequence starts there.
struct decoded {
  uint32_t code_point;
  size_t length;
};

decoded decode(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[at + i]); };
  const uint8_t lead = byte(0);
  size_t length = 0;
  uint32_t cp = 0, lowest = 0;
  if (lead < 0x80) return {lead, 1};
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, lowest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, lowest = 0x10000;
  } else {
    return {0, 0};
  }
  if (at + length > text.size()) return {0, 0};
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  if (cp < lowest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, length};
}

}  // namespace

bool utf8_to_cp437(std::string_view typed, std::string* out) {
  std::string letters;
  letters.reserve(typed.size());
  for (size_t at = 0; at < typed.size();) {
    const decoded d = decode(typed, at);
    if (d.length == 0) return false;
    if (d.code_point < 0x80) {
      letters += static_cast<char>(d.code_point);
    } else {
      const int byte = cp437_from_code_point(d.code_point);
      letters += byte < 0 ? '?' : static_cast<char>(byte);
    }
    at += d.length;
  }
  *out = std::move(letters);
  return true;
}

void cp437_to_utf8(std::string_view output, std::string* out) {
  for (const char c : output) {
    const uint8_t byte = static_cast<uint8_t>(c);
    if (byte < 0x80) {
      *out += c;  // ASCII and the control bytes
      continue;
    }
    char glyph[4];
    if (byte == 0xFF) {  // the code page's no-break space
      *out += "\xc2\xa0";
      continue;
    }
    out->append(glyph, static_cast<size_t>(cp437_utf8(byte, glyph)));
  }
}

bool beyond_ascii(std::string_view text) {
  for (const char c : text)
    if (static_cast<uint8_t>(c) >= 0x80) return true;
  return false;
}

size_t last_character_length(std::string_view typed) {
  if (typed.empty()) return 0;
  for (size_t length = 2; length <= 4 && length <= typed.size(); ++length) {
    const size_t at = typed.size() - length;
    if (decode(typed, at).length == length) return length;
  }
  return 1;
}

}  // namespace charset
