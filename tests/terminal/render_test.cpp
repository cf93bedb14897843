// The renderer: PC attributes as ANSI colours, code page 437 as the PC font
// draws it, and frames as diffs, checked byte for byte on small cases and,
// on larger ones, by playing the output on a model terminal.
#include "emulator/terminal/render.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "emulator/charset/cp437.h"

namespace {

// Cells are pairs of character and attribute, 80 to a row with no padding. The default 0x07 is
// light grey on black.
std::vector<uint8_t> blank_screen(uint8_t attribute = 0x07) {
  std::vector<uint8_t> cells(screen_bytes);
  for (int i = 0; i < screen_bytes; i += 2) {
    cells[i] = ' ';
    cells[i + 1] = attribute;
  }
  return cells;
}

// Column and row count from 0, while the escape sequences give row first and count from 1: column
// 10, row 5 is byte (5 * 80 + 10) * 2 = 820 here and "6;11" there. Nothing checks the range.
void put(std::vector<uint8_t>& cells, int column, int row, uint8_t ch, uint8_t attribute) {
  cells[(row * 80 + column) * 2] = ch;
  cells[(row * 80 + column) * 2 + 1] = attribute;
}

// The length comes from the returned count, so the buffer needs no terminating zero.
std::string utf8(uint8_t byte) {
  char out[4];
  return std::string(out, static_cast<size_t>(charset::cp437_utf8(byte, out)));
}

// Holds the expected sequence for each of the two meanings of attribute bit 7; the columns differ
// only where that bit is set.
struct attribute_case {
  uint8_t attribute;
  const char* blinking;
  const char* bright_background;
};

// PC colours have blue in bit 0 and red in bit 2, ANSI the reverse. So 0x1B has foreground 0xB,
// bright 3, which swaps to 6 and gives 96, and background 1, which swaps to 4 and gives 44. In
// 0xCF the background bits 100 become 1: 41 with a blink, or 101 when bit 7 means bright.
TEST(AttributeSgr, PcColoursSwapRedAndBlueAndBit7IsBlinkOrBrightBackground) {
  const attribute_case cases[] = {
      {0x07, "\x1b[0;37;40m", "\x1b[0;37;40m"},     // light grey on black
      {0x1B, "\x1b[0;96;44m", "\x1b[0;96;44m"},     // light cyan on blue (frame)
      {0x70, "\x1b[0;30;47m", "\x1b[0;30;47m"},     // black on light grey
      {0x7F, "\x1b[0;97;47m", "\x1b[0;97;47m"},     // bright white on light grey
      {0x06, "\x1b[0;33;40m", "\x1b[0;33;40m"},     // brown
      {0x01, "\x1b[0;34;40m", "\x1b[0;34;40m"},     // blue
      {0x04, "\x1b[0;31;40m", "\x1b[0;31;40m"},     // red
      {0x0C, "\x1b[0;91;40m", "\x1b[0;91;40m"},     // light red
      {0x0E, "\x1b[0;93;40m", "\x1b[0;93;40m"},     // yellow
      {0x0D, "\x1b[0;95;40m", "\x1b[0;95;40m"},     // light magenta
      {0x08, "\x1b[0;90;40m", "\x1b[0;90;40m"},     // dark grey
      {0x3F, "\x1b[0;97;46m", "\x1b[0;97;46m"},     // white on cyan
      {0x60, "\x1b[0;30;43m", "\x1b[0;30;43m"},     // black on brown
      {0xCF, "\x1b[0;97;41;5m", "\x1b[0;97;101m"},  // bright white on red, bit 7
      {0x9E, "\x1b[0;93;44;5m", "\x1b[0;93;104m"},  // yellow on blue, bit 7
      {0x80, "\x1b[0;30;40;5m", "\x1b[0;30;100m"},
  };
  for (const attribute_case& c : cases) {
    EXPECT_EQ(term::attribute_sgr(c.attribute, {}), c.blinking) << int(c.attribute);
    EXPECT_EQ(term::attribute_sgr(c.attribute, {.bright_background = true}), c.bright_background)
        << int(c.attribute);
  }
}

TEST(Cp437Glyphs, ThePcFontsPicturesNotControlCodes) {
  const std::pair<uint8_t, const char*> cases[] = {
      {0x00, " "}, {0x01, "☺"}, {0x02, "☻"}, {0x07, "•"}, {0x0A, "◙"}, {0x0D, "♪"},
      {0x10, "►"}, {0x1B, "←"}, {0x1F, "▼"}, {0x20, " "}, {0x41, "A"}, {0x7E, "~"},
      {0x7F, "⌂"}, {0x80, "Ç"}, {0xB0, "░"}, {0xB3, "│"}, {0xBA, "║"}, {0xC4, "─"},
      {0xC9, "╔"}, {0xCD, "═"}, {0xDB, "█"}, {0xE1, "ß"}, {0xFE, "■"}, {0xFF, " "},
  };
  for (const auto& [byte, glyph] : cases) EXPECT_EQ(utf8(byte), glyph) << int(byte);
}

TEST(Cp437Glyphs, EveryByteIsOnePrintableCodePointAndTypedGlyphsMapBack) {
  for (int b = 0; b < 256; ++b) {
    const uint32_t cp = charset::cp437_code_point(static_cast<uint8_t>(b));
    EXPECT_GE(cp, 0x20u) << b;
    // DEL and the C1 controls, which a terminal could act on instead of drawing.
    EXPECT_FALSE(cp >= 0x7F && cp < 0xA0) << b;
    const std::string text = utf8(static_cast<uint8_t>(b));
    EXPECT_GE(text.size(), 1u);
    // The way back is tested only where it is unique and printable: 0x00 and 0xFF draw blank like
    // the space, and the remaining bytes left out are control codes when typed.
    if (b >= 0x20 && b < 0xFF && b != 0x7F) {
      EXPECT_EQ(charset::cp437_from_code_point(cp), b) << b;
    }
  }
  EXPECT_EQ(charset::cp437_from_code_point(0x263A), -1);  // ☺ types no control byte
  EXPECT_EQ(charset::cp437_from_code_point(0x20AC), -1);  // € is not in the code page
}

TEST(RenderFrame, OneChangedCellWritesOnlyThatCell) {
  const auto before = blank_screen();
  auto after = before;
  put(after, 10, 5, 'X', 0x1E);
  // Hiding the cursor, one move, one colour and one character come to 24 bytes.
  EXPECT_EQ(term::render_frame(before.data(), after.data(), {}),
            "\x1b[?25l\x1b[6;11H\x1b[0;93;44mX");
  EXPECT_LE(term::render_frame(before.data(), after.data(), {}).size(), 30u);
}

TEST(RenderFrame, NothingChangedWritesNothing) {
  const auto cells = blank_screen();
  // Not even the sequence that hides the cursor is sent, so an idle screen costs no output.
  EXPECT_EQ(term::render_frame(cells.data(), cells.data(), {}), "");
}

TEST(RenderFrame, MovesOnlyAcrossGapsAndSetsColoursOnlyWhenTheyChange) {
  const auto before = blank_screen();
  auto after = before;
  put(after, 0, 0, 0xC9, 0x1B);    // ╔
  put(after, 1, 0, 0xCD, 0x1B);    // ═ : next column, same colour
  put(after, 2, 0, 'A', 0x70);     // next column, new colour
  put(after, 5, 0, 'B', 0x70);     // a gap, same colour
  put(after, 79, 3, 0xBA, 0x1B);   // last column
  put(after, 0, 4, 0xBA, 0x1B);    // the next row's first column: the wrap is not relied on
  put(after, 79, 24, 0xBC, 0x1B);  // the very last cell
  // After 'A' in column 2 the cursor already stands in column 3, so only the gap before 'B' needs
  // a move, and the colour 0x70 still holds. The cell at row 4, column 0 directly follows the one
  // at row 3, column 79 in memory, yet gets its own move, since the cursor does not go on to the
  // next row by itself.
  EXPECT_EQ(term::render_frame(before.data(), after.data(), {}),
            "\x1b[?25l\x1b[1;1H\x1b[0;96;44m╔═\x1b[0;30;47mA\x1b[1;6HB"
            "\x1b[4;80H\x1b[0;96;44m║\x1b[5;1H║\x1b[25;80H╝");
}

TEST(RenderFrame, AnAttributeChangeAloneRedrawsTheCell) {
  const auto before = blank_screen();
  auto after = before;
  put(after, 3, 2, ' ', 0x47);
  EXPECT_EQ(term::render_frame(before.data(), after.data(), {}),
            "\x1b[?25l\x1b[3;4H\x1b[0;37;41m ");
  put(after, 4, 2, ' ', 0xC7);
  // Compared with `before`, both cells differ, so the first is drawn again; the second adjoins it
  // and needs a colour but no move.
  EXPECT_EQ(term::render_frame(before.data(), after.data(), {.bright_background = true}),
            "\x1b[?25l\x1b[3;4H\x1b[0;37;41m \x1b[0;37;101m ");
}

TEST(RenderFrame, AFullFrameClearsAndDrawsEveryCellRowByRow) {
  const auto cells = blank_screen(0x1F);
  // A null previous frame asks for everything, blanks included, since there is nothing to compare
  // with.
  const std::string out = term::render_frame(nullptr, cells.data(), {});
  const std::string sgr = "\x1b[0;97;44m";
  std::string expected = "\x1b[?25l\x1b[0m\x1b[2J";
  for (int row = 0; row < 25; ++row) {
    expected += "\x1b[" + std::to_string(row + 1) + ";1H";
    // The colour is set once, after the first move, and lasts through the later moves because all
    // cells share it.
    if (row == 0) expected += sgr;
    expected += std::string(80, ' ');
  }
  EXPECT_EQ(out, expected);
  EXPECT_LT(out.size(), 5000u);
}

// A frame larger than the terminal is drawn as far as the terminal reaches:
// each shown row's first columns, in the frame's own row layout.
TEST(RenderFrame, AFrameIsClippedToThePartShown) {
  const emu::console_size size{132, 50};
  std::vector<uint8_t> cells(size.bytes());
  for (int row = 0; row < size.rows; ++row)
    for (int column = 0; column < size.columns; ++column) {
      cells[row * size.row_bytes() + column * 2] = static_cast<uint8_t>('A' + (row + column) % 26);
      cells[row * size.row_bytes() + column * 2 + 1] = 0x07;
    }
  const std::string out = term::render_frame(nullptr, cells.data(), {}, size, {100, 30});
  std::string expected = "\x1b[?25l\x1b[0m\x1b[2J";
  for (int row = 0; row < 30; ++row) {
    expected += "\x1b[" + std::to_string(row + 1) + ";1H";
    if (row == 0) expected += "\x1b[0;37;40m";
    for (int column = 0; column < 100; ++column) expected += char('A' + (row + column) % 26);
  }
  EXPECT_EQ(out, expected);
}

// A model terminal that understands what the renderer writes: cursor
// positioning, SGR, clear, cursor visibility and UTF-8 glyphs.
class model_terminal {
 public:
  model_terminal() : cells_(screen_bytes, 0) {
    for (int b = 0; b < 256; ++b) {
      // Inverts the code page, so a drawn glyph can be turned back into its byte.
      glyph_byte_[charset::cp437_code_point(static_cast<uint8_t>(b))] = static_cast<uint8_t>(b);
    }
    // Several bytes draw as a space and the last one stored would win, so the space is given its
    // own byte again.
    glyph_byte_[0x20] = 0x20;
  }
  // Cursor, colour and cells persist from one call to the next, as on a real terminal, so a diff
  // is drawn over what earlier frames left. A failed ASSERT here leaves only this method, not the
  // test that called it.
  void play(const std::string& out) {
    size_t i = 0;
    while (i < out.size()) {
      if (out[i] == '\x1b') {
        ASSERT_EQ(out[i + 1], '[') << "at " << i;
        size_t end = i + 2;
        while (end < out.size() && !std::isalpha(static_cast<unsigned char>(out[end]))) ++end;
        ASSERT_LT(end, out.size());
        control(out.substr(i + 2, end - i - 2), out[end]);
        i = end + 1;
        continue;
      }
      uint32_t cp = static_cast<uint8_t>(out[i]);
      // The lead byte gives the length; three bytes are enough for the code page's glyphs. For E2
      // 95 94 the bits 2, 0x15 and 0x14 join to 0x2554, the corner ╔.
      int extra = cp >= 0xE0 ? 2 : cp >= 0xC0 ? 1 : 0;
      if (extra > 0) cp &= extra == 2 ? 0x0F : 0x1F;
      for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<uint8_t>(out[i + k]) & 0x3F);
      i += 1 + extra;
      // Checked before the lookup below, because operator[] would quietly add an unknown glyph as
      // byte 0.
      ASSERT_TRUE(glyph_byte_.count(cp)) << "unknown glyph " << cp;
      ASSERT_LT(column_, 80);
      ASSERT_LT(row_, 25);
      cells_[(row_ * 80 + column_) * 2] = glyph_byte_[cp];
      cells_[(row_ * 80 + column_) * 2 + 1] = attribute_;
      if (column_ < 79) ++column_;  // autowrap is off: the last column stays
    }
  }
  const std::vector<uint8_t>& cells() const { return cells_; }

 private:
  void control(const std::string& args, char command) {
    if (command == 'H') {
      const size_t semi = args.find(';');
      row_ = std::atoi(args.substr(0, semi).c_str()) - 1;
      column_ = std::atoi(args.substr(semi + 1).c_str()) - 1;
    } else if (command == 'J') {
      // Zero rather than a space: as_drawn() leaves no character at 0, so a cell that a full frame
      // forgets to draw shows up in the comparison.
      std::fill(cells_.begin(), cells_.end(), 0);
    } else if (command == 'm') {
      // A reset leaves attribute_ as it was; the renderer's next colour sequence sets the whole
      // attribute anyway.
      if (args == "0") return;
      // 0;FG;BG[;5]
      int fg = 0, bg = 0, blink = 0;
      // The first scan succeeds only with a third number; without one the second scan accepts
      // foreground and background alone, and blink stays 0.
      ASSERT_EQ(std::sscanf(args.c_str(), "0;%d;%d;%d", &fg, &bg, &blink) >= 3 ||
                    std::sscanf(args.c_str(), "0;%d;%d", &fg, &bg) == 2,
                true);
      // Swaps bits 0 and 2, which turns ANSI red and blue back into the PC order.
      auto pc = [](int ansi) { return ((ansi & 1) << 2) | (ansi & 2) | ((ansi & 4) >> 2); };
      int a = fg >= 90 ? 8 | pc(fg - 90) : pc(fg - 30);
      // A background from 100 up sets bit 7 through 8 << 4, and a blink sets it below. "0;97;41;5"
      // gives 0x0F, then 4 << 4, then 0x80: 0xCF.
      a |= (bg >= 100 ? pc(bg - 100) | 8 : pc(bg - 40)) << 4;
      if (blink == 5) a |= 0x80;
      attribute_ = static_cast<uint8_t>(a);
    }
  }
  std::vector<uint8_t> cells_;
  std::map<uint32_t, uint8_t> glyph_byte_;
  int column_ = 0, row_ = 0;
  uint8_t attribute_ = 0;
};

// The blanks 0x00 and 0xFF draw as 0x20.
std::vector<uint8_t> as_drawn(std::vector<uint8_t> cells) {
  for (int i = 0; i < screen_bytes; i += 2) {
    if (cells[i] == 0x00 || cells[i] == 0xFF) cells[i] = 0x20;
  }
  return cells;
}

TEST(RenderFrame, PlayedOnATerminalEveryFrameShowsExactlyItsCells) {
  std::srand(7);
  std::vector<uint8_t> frame(screen_bytes);
  for (auto& b : frame) b = static_cast<uint8_t>(std::rand());
  model_terminal terminal;
  terminal.play(term::render_frame(nullptr, frame.data(), {}));
  ASSERT_EQ(terminal.cells(), as_drawn(frame));
  for (int round = 0; round < 50; ++round) {
    std::vector<uint8_t> next = frame;
    const int changes = std::rand() % 200;
    for (int k = 0; k < changes; ++k) {
      const int cell = std::rand() % (screen_bytes / cell_bytes);
      next[cell * 2] = static_cast<uint8_t>(std::rand());
      if (std::rand() % 2) next[cell * 2 + 1] = static_cast<uint8_t>(std::rand());
    }
    terminal.play(term::render_frame(frame.data(), next.data(), {}));
    ASSERT_EQ(terminal.cells(), as_drawn(next)) << "round " << round;
    frame = next;
  }
}

TEST(RenderTooSmall, SaysHowBigTheTerminalIsAndMustBe) {
  const std::string out = term::render_too_small(60, 20);
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
  // The line ends in CR LF, so the second line starts in the first column even where a bare LF
  // only moves down.
  EXPECT_NE(out.find("Terminal too small: 60 x 20.\r\nThe console needs 80 x 25."),
            std::string::npos);
}

}  // namespace
