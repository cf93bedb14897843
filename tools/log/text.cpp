/*
 * Converts between the log's code page 437 bytes and UTF-8 in both directions. For output,
 * append_shown() looks each byte up in a glyph table, escapes control bytes or copies the bytes as
 * they are. For input, both converters share one loop that decodes a UTF-8 character, finds its
 * byte and hands it to a callback; they differ only in how that callback writes bytes outside
 * ASCII. The first character that fails ends the conversion with an error.
 */
#include "tools/log/text.h"

#include <array>
#include <cstdio>

#include "emulator/charset/cp437.h"

namespace vlog {
namespace {

// The bytes are used with `length`, not as a terminated string.
struct glyph {
  char bytes[4];
  int length;
};

// Built once: the UTF-8 of each byte's glyph.
const std::array<glyph, 256>& glyphs() {
  static const std::array<glyph, 256> table = [] {
    std::array<glyph, 256> t{};
    for (int b = 0; b < 256; ++b)
      t[b].length = charset::cp437_utf8(static_cast<uint8_t>(b), t[b].bytes);
    return t;
  }();
  return table;
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0); }

// One character of UTF-8 off the front of `text`; -1 when it is not UTF-8.
long next_code_point(std::string_view* text) {
  // Reads the first byte unchecked, so the text must not be empty; the loop in each_cp437_byte()
  // sees to that.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>((*text)[i]); };
  const unsigned char lead = byte(0);
  int length = lead < 0x80         ? 1
               : (lead >> 5) == 6  ? 2
               : (lead >> 4) == 14 ? 3
               : (lead >> 3) == 30 ? 4
                                   : 0;
  if (length == 0 || text->size() < static_cast<size_t>(length)) return -1;
  // The mask strips the length marker from the lead byte. For C3 A9 it is 0x1F, leaving 3; the
  // next byte adds its low six bits, 0x29, which makes U+00E9.
  long cp = length == 1 ? lead : lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  static constexpr long shortest[] = {0, 0, 0x80, 0x800, 0x10000};
  // Refuses characters written longer than needed (C0 80 for 0), surrogates and values past
  // Unicode's end.
  if (cp < shortest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  // Only a good character is taken off, so after a failure the text still starts at the bad bytes
  // and the error message quotes from there.
  text->remove_prefix(static_cast<size_t>(length));
  return cp;
}

// Calls `take(byte, was_ascii)` for each character's code page 437 byte.
template <typename Take>
bool each_cp437_byte(std::string_view text, std::string* error, Take take) {
  while (!text.empty()) {
    const long cp = next_code_point(&text);
    if (cp < 0) {
      *error = "\"" + std::string(text) + "\" is not UTF-8 text (--raw takes the log's bytes)";
      return false;
    }
    const int b = cp < 0x80 ? static_cast<int>(cp)
                            : charset::cp437_from_code_point(static_cast<uint32_t>(cp));
    if (b < 0) {
      char code[24];
      std::snprintf(code, sizeof code, "U+%04lX", cp);
      *error = std::string("code page 437 has no character ") + code;
      return false;
    }
    take(static_cast<unsigned char>(b), cp < 0x80);
  }
  return true;
}

}  // namespace

void append_shown(std::string* out, std::string_view bytes, byte_mode mode) {
  if (mode == byte_mode::raw) {
    out->append(bytes);
    return;
  }
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (mode == byte_mode::utf8) {
      const glyph& g = glyphs()[b];
      out->append(g.bytes, static_cast<size_t>(g.length));
    } else if (is_control(b)) {
      // Four characters and the terminator that snprintf() writes.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", b);
      out->append(escape, 4);
    } else {
      out->push_back(c);
    }
  }
}

std::optional<std::string> utf8_to_cp437(std::string_view text, std::string* error) {
  std::string bytes;
  if (!each_cp437_byte(text, error,
                       [&](unsigned char b, bool) { bytes.push_back(static_cast<char>(b)); }))
    return {};
  return bytes;
}

std::optional<std::string> pattern_to_cp437(std::string_view pattern, std::string* error) {
  std::string converted;
  const bool ok = each_cp437_byte(pattern, error, [&](unsigned char b, bool ascii) {
    // ASCII passes unchanged, so the expression's operators keep their meaning. Any other
    // character becomes an escape: U+00E9 is byte 0x82 and is written as \x82, which leaves the
    // pattern pure ASCII.
    if (ascii) {
      converted.push_back(static_cast<char>(b));
      return;
    }
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02x", b);
    converted.append(escape, 4);
  });
  if (!ok) return {};
  return converted;
}

}  // namespace vlog
