// Whatever bytes the cells hold (a caller's text reaches the monitor window),
// the sysop's terminal receives glyphs and the renderer's own sequences only:
// no raw ESC, C0 or C1 control, DEL or invalid UTF-8 that a terminal would
// act on.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "emulator/terminal/render.h"

namespace {

// Takes the renderer's own sequences out of `out`, failing on any other
// ESC; returns the rest (the glyphs).
std::string without_own_sequences(const std::string& out) {
  static const std::regex own(
      "^\x1b(\\[\\?25l|\\[0m|\\[2J|\\[H|\\[[0-9]+;[0-9]+H|\\[0;[0-9]+;[0-9]+(;5)?m)");
  std::string glyphs;
  for (size_t i = 0; i < out.size();) {
    if (out[i] != '\x1b') {
      glyphs += out[i++];
      continue;
    }
    std::smatch m;
    const std::string rest = out.substr(i, 24);
    EXPECT_TRUE(std::regex_search(rest, m, own)) << "a raw ESC at " << i << ": " << rest.substr(1);
    if (m.empty()) return glyphs;
    i += static_cast<size_t>(m.length(0));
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
  std::vector<uint8_t> cells(term::screen_bytes);
  for (int i = 0; i < term::screen_bytes / 2; ++i) {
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
    for (int i = 0; i < term::screen_bytes; i += 22)
      next[i] = i % 3 == 0 ? 0x1B : i % 3 == 1 ? 0x9B : 0x7F;
    const std::string diff = term::render_frame(cells.data(), next.data(), options);
    ASSERT_FALSE(diff.empty());
    expect_only_glyphs(without_own_sequences(diff));
  }
}

TEST(RenderControlBytes, AnEscCellShowsTheFontsArrowGlyph) {
  std::vector<uint8_t> blank(term::screen_bytes, 0), next(term::screen_bytes, 0);
  for (int i = 1; i < term::screen_bytes; i += 2) blank[i] = next[i] = 7;
  next[0] = 0x1B;
  const std::string out = term::render_frame(blank.data(), next.data(), {});
  EXPECT_NE(out.find("\xE2\x86\x90"), std::string::npos) << "U+2190, the PC font's ESC picture";
  EXPECT_EQ(without_own_sequences(out), "\xE2\x86\x90");
}

}  // namespace
