// Whatever bytes the cells hold (a caller's text reaches the monitor window),
// the sysop's terminal receives glyphs and the renderer's own sequences only:
// no raw ESC, C0 or C1 control, DEL or invalid UTF-8 that a terminal would
// act on.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/terminal/render.h"

namespace {

// The parameters of a CSI sequence split at ';' ("" gives one empty field).
std::vector<std::string> fields_of(const std::string& parameters) {
  std::vector<std::string> fields(1);
  for (char c : parameters) {
    if (c == ';')
      fields.emplace_back();
    else
      fields.back() += c;
  }
  return fields;
}

bool is_number(const std::string& field) {
  return !field.empty() && field.find_first_not_of("0123456789") == std::string::npos;
}

// Whether CSI `parameters` `final` is one the renderer writes: hide cursor,
// reset, clear, home, move to row;column, or 0;foreground;background with an
// optional ;5 (blink).
bool is_own_sequence(const std::string& parameters, char final) {
  const std::vector<std::string> f = fields_of(parameters);
  switch (final) {
    case 'l':
      return parameters == "?25";
    case 'J':
      return parameters == "2";
    case 'H':
      return parameters.empty() || (f.size() == 2 && is_number(f[0]) && is_number(f[1]));
    case 'm':
      if (parameters == "0") return true;
      return (f.size() == 3 || (f.size() == 4 && f[3] == "5")) && f[0] == "0" && is_number(f[1]) &&
             is_number(f[2]);
  }
  return false;
}

// Takes the renderer's own sequences out of `out`, failing on any other
// ESC; returns the rest (the glyphs).
std::string without_own_sequences(const std::string& out) {
  std::string glyphs;
  for (size_t i = 0; i < out.size();) {
    if (out[i] != '\x1b') {
      glyphs += out[i++];
      continue;
    }
    size_t end = i + 2;  // past ESC [
    while (end < out.size() && (out[end] < 0x40 || out[end] > 0x7E)) ++end;
    const bool csi = i + 1 < out.size() && out[i + 1] == '[' && end < out.size();
    const bool own = csi && is_own_sequence(out.substr(i + 2, end - i - 2), out[end]);
    EXPECT_TRUE(own) << "a raw ESC at " << i << ": " << out.substr(i + 1, 23);
    if (!own) return glyphs;
    i = end + 1;
  }
  return glyphs;
}

// Decodes UTF-8; every code point must be a glyph, not a control.
void expect_only_glyphs(const std::string& glyphs) {
  for (size_t i = 0; i < glyphs.size();) {
    const auto b = static_cast<uint8_t>(glyphs[i]);
    uint32_t cp = 0;
    size_t n = 0;
    if (b < 0x80) {
      cp = b;
      n = 1;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      n = 2;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      n = 3;
    } else {
      ADD_FAILURE() << "not UTF-8 at " << i << ": byte " << int{b};
      return;
    }
    ASSERT_LE(i + n, glyphs.size());
    for (size_t k = 1; k < n; ++k) {
      const auto c = static_cast<uint8_t>(glyphs[i + k]);
      ASSERT_EQ(c & 0xC0, 0x80) << "a broken UTF-8 sequence at " << i;
      cp = cp << 6 | (c & 0x3F);
    }
    EXPECT_FALSE(cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) << "control code point " << cp;
    i += n;
  }
}

TEST(RenderControlBytes, EveryByteInEveryCellIsDrawnAsAGlyph) {
  // All 256 bytes, with ESC-heavy neighbours, under several attributes.
  std::vector<uint8_t> cells(screen_bytes);
  for (int i = 0; i < screen_bytes / 2; ++i) {
    const int b = i % 256;
    cells[i * 2] = static_cast<uint8_t>(i % 7 == 0 ? 0x1B : b);
    cells[i * 2 + 1] = static_cast<uint8_t>((i * 37) % 256);
  }
  for (const bool bright : {false, true}) {
    term::render_options options;
    options.bright_background = bright;
    const std::string full = term::render_frame(nullptr, cells.data(), options);
    expect_only_glyphs(without_own_sequences(full));

    // A diff frame: only some cells change, to ESC, CSI (0x9B) and DEL.
    std::vector<uint8_t> next = cells;
    for (int i = 0; i < screen_bytes; i += 22)
      next[i] = i % 3 == 0 ? 0x1B : i % 3 == 1 ? 0x9B : 0x7F;
    const std::string diff = term::render_frame(cells.data(), next.data(), options);
    ASSERT_FALSE(diff.empty());
    expect_only_glyphs(without_own_sequences(diff));
  }
}

TEST(RenderControlBytes, AnEscCellShowsTheFontsArrowGlyph) {
  std::vector<uint8_t> blank(screen_bytes, 0), next(screen_bytes, 0);
  for (int i = 1; i < screen_bytes; i += 2) blank[i] = next[i] = 7;
  next[0] = 0x1B;
  const std::string out = term::render_frame(blank.data(), next.data(), {});
  EXPECT_NE(out.find("\xE2\x86\x90"), std::string::npos) << "U+2190, the PC font's ESC picture";
  EXPECT_EQ(without_own_sequences(out), "\xE2\x86\x90");
}

}  // namespace
