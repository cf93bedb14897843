// The callers' screens against pyte, an independent terminal emulator: the
// same bytes (ANSI colours, clears, cursor moves, scrolling, code page 437,
// a window that changes size) fed to a channel's screen and to pyte leave
// the same cells, colours and cursor.
#include <cstdio>
#include <string>
#include <vector>

#include "emulator/caller_screens.h"
#include "emulator/control.h"
#include "tests/support/fixture.h"
#include "tests/support/pyte_screen.h"

namespace {

using test::pyte_step;

// Our colour as the pyte helper names it.
std::string colour_name(const caller_screen::colour& c) {
  char name[16];
  switch (c.kind) {
    case caller_screen::colour::terminal_default:
      return "default";
    case caller_screen::colour::indexed:
      if (c.index < 16) return "ansi" + std::to_string(c.index % 8);
      return "i" + std::to_string(c.index);
    case caller_screen::colour::rgb:
      std::snprintf(name, sizeof name, "#%02x%02x%02x", c.red, c.green, c.blue);
      return name;
  }
  return "?";
}

// The cells where the channel's screen and pyte's differ, described, at
// most a few; "" when none do.
std::string differences(const caller_screen::terminal& ours, const test::pyte_screen& theirs) {
  if (ours.columns() != theirs.columns || ours.rows() != theirs.rows)
    return "size " + std::to_string(ours.columns()) + "x" + std::to_string(ours.rows()) +
           " against " + std::to_string(theirs.columns) + "x" + std::to_string(theirs.rows);
  std::string found;
  int shown = 0;
  for (int row = 0; row < ours.rows(); ++row) {
    for (int column = 0; column < ours.columns(); ++column) {
      const caller_screen::cell c = ours.at(row, column);
      const test::pyte_cell& p = theirs.at(row, column);
      // pyte shows a bright foreground as bold.
      const bool bright = c.foreground.kind == caller_screen::colour::indexed &&
                          c.foreground.index >= 8 && c.foreground.index < 16;
      const std::string mine = std::to_string(static_cast<unsigned long>(c.letter)) + " " +
                               colour_name(c.foreground) + " " + colour_name(c.background) +
                               (c.bold || bright ? " bold" : "") + (c.reverse ? " reverse" : "");
      const std::string pyte = std::to_string(static_cast<unsigned long>(p.letter)) + " " +
                               p.foreground + " " + p.background + (p.bold ? " bold" : "") +
                               (p.reverse ? " reverse" : "");
      if (mine == pyte || shown++ >= 8) continue;
      found += "row " + std::to_string(row) + " column " + std::to_string(column) + ": " + mine +
               " against pyte's " + pyte + "\n";
    }
  }
  if (ours.cursor_row() != theirs.cursor_row || ours.cursor_column() != theirs.cursor_column)
    found += "cursor " + std::to_string(ours.cursor_row()) + "," +
             std::to_string(ours.cursor_column()) + " against " +
             std::to_string(theirs.cursor_row) + "," + std::to_string(theirs.cursor_column);
  return found;
}

std::string lines_of(const std::string& mark, int count) {
  std::string lines;
  for (int i = 1; i <= count; ++i) lines += mark + std::to_string(i) + "\r\n";
  return lines;
}

struct stream_case {
  const char* name;
  int columns, rows;
  std::vector<pyte_step> steps;
};

class CallerScreen : public test::HostFixture, public ::testing::WithParamInterface<stream_case> {};

TEST_P(CallerScreen, DrawsWhatPyteDrawsForTheSameBytes) {
  const stream_case& c = GetParam();
  emu::set_channels(2);
  emu::open_caller_screen(1, static_cast<uint16_t>(c.columns), static_cast<uint16_t>(c.rows));
  for (const pyte_step& s : c.steps) {
    if (s.kind == pyte_step::resize)
      emu::resize_caller_screen(1, static_cast<uint16_t>(s.columns), static_cast<uint16_t>(s.rows));
    else
      emu::feed_caller_screen(1, s.bytes.data(), s.bytes.size(), s.kind == pyte_step::utf8);
  }
  const test::pyte_screen theirs = test::pyte_draws(c.columns, c.rows, c.steps, dir);
  ASSERT_EQ(theirs.error, "");
  ASSERT_NE(emu::caller_screen_of(1), nullptr);
  EXPECT_EQ(differences(*emu::caller_screen_of(1), theirs), "");
}

const pyte_step::kind_t utf8 = pyte_step::utf8, cp437 = pyte_step::cp437;

pyte_step resize(int columns, int rows) { return {pyte_step::resize, "", columns, rows}; }

INSTANTIATE_TEST_SUITE_P(
    Streams, CallerScreen,
    ::testing::Values(
        stream_case{"AnsiColours",
                    80,
                    25,
                    {{utf8,
                      "\x1b[31mred \x1b[1;32mbold green\x1b[0m \x1b[44;33myellow on blue"
                      "\x1b[7m reversed\x1b[0m\r\n\x1b[91mbright red\x1b[22;39m \x1b[45mmagenta "
                      "back\x1b[49m \x1b[1mbold\x1b[22m "
                      "normal\r\n\x1b[38;5;208mpalette\x1b[48;5;21m on palette\x1b[0m "
                      "\x1b[38;2;18;52;86mtrue colour\x1b[m plain\r\n"}}},
        stream_case{"Clears",
                    80,
                    25,
                    {{utf8, lines_of("line ", 12) + "\x1b[5;1H\x1b[2Jafter the clear"
                                                    "\x1b[H\x1b[Jtop\x1b[3;1Hkept\x1b[8;40H"
                                                    "\x1b[1Kleft\x1b[9;10H\x1b[0Kright"
                                                    "\x1b[10;1H\x1b[2Kwhole"}}},
        stream_case{"CursorMoves",
                    80,
                    25,
                    {{utf8,
                      "\x1b[5;10Hat 5,10\x1b[2Aup\x1b[3Bdown\x1b[4Cright\x1b[12Dleft"
                      "\x1b[20Gcolumn 20\x1b[15dline 15\x1b"
                      "7saved\x1b[1;1Hhome\x1b"
                      "8restored"
                      "\rreturn\tafter tab\b\bback\x1b[25;80Hz\x1b[99;99Hclamped"}}},
        stream_case{"WrapScrollAndRegions",
                    80,
                    25,
                    {{utf8, std::string(100, 'w') + "\r\n" + lines_of("scroll ", 30) +
                                "\x1b[5;10r\x1b[10;1H" + lines_of("in region ", 3) +
                                "\x1b[1;25r\x1b[3;1H\x1b[2L\x1b[6;1H\x1b[M\x1b[7;3H\x1b[4P"
                                "\x1b[8;3H\x1b[3@+++"}}},
        stream_case{"CodePage437",
                    80,
                    25,
                    {{cp437,
                      "\xc9\xcd\xcd\xbb\r\n\xba\xb0\xb1\xba\r\n\xc8\xcd\xcd\xbc \x82t\x82 "
                      "\x9b 12\xf8 \xe1\xff."}}},
        stream_case{"Utf8Letters", 80, 25, {{utf8, "gr\xc3\xbc\xc3\x9f dich, \xe2\x82\xac 5"}}},
        stream_case{"AWiderAndTallerWindow",
                    80,
                    25,
                    {{utf8, lines_of("before ", 5)},
                     resize(132, 50),
                     {utf8, "\x1b[50;120Hbottom right\x1b[1;100Htop right"}}},
        stream_case{"ANarrowerWindow",
                    80,
                    25,
                    {{utf8, std::string(70, 'n') + "\r\nshort\r\n"},
                     resize(40, 25),
                     {utf8, std::string(45, 'x')}}},
        // The cursor on the last row, as after any output that scrolled:
        // the rows above it go. (pyte leaves its cursor below its screen
        // then; the host's next output places it.)
        stream_case{
            "AShorterWindow",
            80,
            25,
            {{utf8, lines_of("row ", 30) + "last"}, resize(80, 20), {utf8, "\x1b[20;5H and on"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A client that never tells its size has the PC's 80x25; one that claims
// more than 250x100 is kept at that, however large its claim, one narrower
// than 20 columns at 20, and a screen so cut still draws its edge.
class CallerScreenBounds : public test::HostFixture {};

TEST_F(CallerScreenBounds, Is80x25UntilToldAndFrom20x1To250x100) {
  emu::set_channels(1);
  const struct {
    uint16_t columns, rows;
    int kept_columns, kept_rows;
  } sizes[] = {{0, 0, 80, 25},       {132, 50, 132, 50},       {250, 100, 250, 100},
               {251, 101, 250, 100}, {65535, 65535, 250, 100}, {0, 40, 80, 40},
               {1, 1, 20, 1},        {19, 5, 20, 5},           {20, 5, 20, 5}};
  for (const auto& s : sizes) {
    emu::open_caller_screen(0, s.columns, s.rows);
    const caller_screen::terminal* t = emu::caller_screen_of(0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->columns(), s.kept_columns) << s.columns;
    EXPECT_EQ(t->rows(), s.kept_rows) << s.rows;
    emu::resize_caller_screen(0, s.columns, s.rows);
    EXPECT_EQ(t->columns(), s.kept_columns) << s.columns;
    const std::string corner = "\x1b[999;999H#";
    emu::feed_caller_screen(0, corner.data(), corner.size(), true);
    EXPECT_EQ(t->at(s.kept_rows - 1, s.kept_columns - 1).letter, U'#');
    emu::close_caller_screen(0);
    EXPECT_EQ(emu::caller_screen_of(0), nullptr);
  }
}

// A repeat of the last letter (CSI b) before any letter was drawn: the
// host's loop goes on (libvterm alone would loop for ever there).
TEST_F(CallerScreenBounds, ARepeatBeforeAnyLetterEnds) {
  emu::set_channels(1);
  emu::open_caller_screen(0, 0, 0);
  const std::string repeat = "\x1b[5bafter";
  emu::feed_caller_screen(0, repeat.data(), repeat.size(), true);
  std::string row;
  for (int column = 0; column < 20; ++column)
    row += static_cast<char>(emu::caller_screen_of(0)->at(0, column).letter);
  EXPECT_NE(row.find("after"), std::string::npos) << row;
}

// A control sequence with more parameters than any terminal takes (as a
// caller's output may hold), however it is begun, whole or split over
// writes: the screen reads its first ones, goes on, and is freed (libvterm
// alone writes past its array of parameters and breaks the heap).
TEST_F(CallerScreenBounds, ASequenceOfManyParametersIsReadByItsFirstOnes) {
  emu::set_channels(1);
  // libvterm begins a sequence at ESC [ with intermediates or other
  // controls between the two.
  const std::string begun[] = {"\x1b[", "\x1b,[", "\x1b (#[", std::string("\x1b\x05\0\x7f[", 5),
                               "\x1b\xc3\xa8["};
  for (const std::string& begin : begun) {
    const std::string many = begin + "5;" + std::string(64, ';') +
                             "1Hx\x1b[2;3:" + std::string(40, ':') + "Hy\x1b[1;1H\x1b[3;4Hz";
    for (const bool split : {false, true}) {
      emu::open_caller_screen(0, 177, 25);
      if (split)
        for (const char c : many) emu::feed_caller_screen(0, &c, 1, true);
      else
        emu::feed_caller_screen(0, many.data(), many.size(), true);
      const caller_screen::terminal* t = emu::caller_screen_of(0);
      EXPECT_EQ(t->at(4, 0).letter, U'x') << begin << split;
      EXPECT_EQ(t->at(1, 2).letter, U'y') << begin << split;
      EXPECT_EQ(t->at(2, 3).letter, U'z') << begin << split;
      emu::close_caller_screen(0);
    }
  }
}

// Bytes that are not whole UTF-8, whole or split over writes, at the left
// edge: C1 controls (U+0080 to U+009F) draw nothing, what is not UTF-8 is
// U+FFFD, and the cursor stays on the screen (libvterm draws a C1 control as
// a letter of width -1, also when its two bytes have a control between).
TEST_F(CallerScreenBounds, BytesThatAreNotWholeUtf8DrawNoLetterOfTheirs) {
  emu::set_channels(1);
  const struct {
    std::string bytes;
    std::u32string drawn;
  } cases[] = {
      {"\r\xc2\x9f\xc2\x80\xc2\x85x\xc2\xa0y", U"x\u00a0y"},
      {"\r\xc2\x13\x96z", U"\ufffd\ufffdz"},
      {"\r\xe0\x80"
       "a\xed\xa0"
       "b\xf4\x90"
       "c\xff"
       "d\xe2\x82\xac",
       U"\ufffd\ufffda\ufffd\ufffdb\ufffd\ufffdc\ufffdd\u20ac"},
  };
  for (const auto& c : cases) {
    for (const bool split : {false, true}) {
      emu::open_caller_screen(0, 0, 0);
      if (split)
        for (const char b : c.bytes) emu::feed_caller_screen(0, &b, 1, true);
      else
        emu::feed_caller_screen(0, c.bytes.data(), c.bytes.size(), true);
      const caller_screen::terminal* t = emu::caller_screen_of(0);
      std::u32string drawn;
      for (int column = 0; column < static_cast<int>(c.drawn.size()); ++column)
        drawn += t->at(0, column).letter;
      EXPECT_EQ(drawn, c.drawn) << c.bytes << split;
      EXPECT_EQ(t->cursor_column(), static_cast<int>(c.drawn.size())) << c.bytes << split;
      emu::close_caller_screen(0);
    }
  }
}

// A scrolling region set low on a tall window, then a window shorter than
// its top: the region is the whole window again, so lines fed scroll it all
// (libvterm alone kept the top and scrolled a negative count of cells); the
// cursor stays where it was.
TEST_F(CallerScreenBounds, AWindowShorterThanTheScrollingRegionScrollsWhole) {
  emu::set_channels(1);
  emu::open_caller_screen(0, 80, 25);
  const std::string region = "\x1b[10;20r\x1b[3;7H";
  emu::feed_caller_screen(0, region.data(), region.size(), true);
  emu::resize_caller_screen(0, 80, 5);
  const caller_screen::terminal* t = emu::caller_screen_of(0);
  EXPECT_EQ(t->cursor_row(), 2);
  EXPECT_EQ(t->cursor_column(), 6);
  const std::string lines = "\r" + lines_of("row ", 8) + "last";
  emu::feed_caller_screen(0, lines.data(), lines.size(), true);
  std::string top;
  for (int column = 0; column < 5; ++column) top += static_cast<char>(t->at(0, column).letter);
  EXPECT_EQ(top, "row 5");
  EXPECT_EQ(t->at(4, 0).letter, U'l');
  // The same size told again keeps a region set since.
  const std::string again = "\x1b[2;3r\x1b[3;1H\n\n\nmid";
  emu::feed_caller_screen(0, again.data(), again.size(), true);
  emu::resize_caller_screen(0, 80, 5);
  const std::string below = "\n\n\n";
  emu::feed_caller_screen(0, below.data(), below.size(), true);
  EXPECT_EQ(t->at(4, 0).letter, U'l') << "the row below the region stays";
}

// A window shrunk past lines below the cursor (the cursor taken back up
// to the top with DECRC first): the cursor stays on the screen, and the
// next letter is drawn there.
TEST_F(CallerScreenBounds, AShrunkWindowKeepsTheCursorOnIt) {
  emu::set_channels(1);
  emu::open_caller_screen(0, 0, 0);
  const std::string lines =
      "hi\r\nbig\x1b"
      "8";
  emu::feed_caller_screen(0, lines.data(), lines.size(), true);
  emu::resize_caller_screen(0, 20, 1);
  const caller_screen::terminal* t = emu::caller_screen_of(0);
  EXPECT_EQ(t->cursor_row(), 0);
  EXPECT_EQ(t->cursor_column(), 0);
  emu::feed_caller_screen(0, "x", 1, true);
  EXPECT_EQ(t->at(0, 0).letter, U'x');
}

// A wide letter from a UTF-8 caller who claims a window one column wide:
// drawn on the screen of 20 columns the caller's is kept at.
TEST_F(CallerScreenBounds, AWideLetterInAOneColumnWindowIsDrawn) {
  emu::set_channels(1);
  emu::open_caller_screen(0, 1, 10);
  const std::string wide = "\xe4\xb8\xad\xe4\xb8\xad";  // two of U+4E2D, each two columns
  emu::feed_caller_screen(0, wide.data(), wide.size(), true);
  const caller_screen::terminal* t = emu::caller_screen_of(0);
  EXPECT_EQ(t->at(0, 0).letter, U'\u4e2d');
  EXPECT_EQ(t->at(0, 2).letter, U'\u4e2d');
}

// Scrolls, inserts and deletes within left and right margins move the
// cells between them only, row by row; the cells beside the margins and
// below the scrolling region stay where they were.
class CallerScreenMargins : public test::HostFixture {};

TEST_F(CallerScreenMargins, MoveOnlyTheCellsBetweenThem) {
  const std::string rows[4] = {"abcdefghijklmnopqrst", "ABCDEFGHIJKLMNOPQRST",
                               "01234567890123456789", "PONMLKJIHGFEDCBAZYXW"};
  // Columns 5 to 10 and rows 1 to 3 as the margins.
  const std::string margins = "\x1b[?69h\x1b[5;10s\x1b[1;3r";
  const struct {
    const char* name;
    std::string bytes;
    std::string expected[4];
  } cases[] = {
      {"a line feed on the region's last row",
       "\x1b[3;5H\n",
       {"abcdEFGHIJklmnopqrst", "ABCD456789KLMNOPQRST", "0123      0123456789", rows[3]}},
      {"a reverse line feed on its first",
       "\x1b[1;5H\x1bM",
       {"abcd      klmnopqrst", "ABCDefghijKLMNOPQRST", "0123EFGHIJ0123456789", rows[3]}},
      {"letters inserted", "\x1b[1;6H\x1b[2@", {"abcde  fghklmnopqrst", rows[1], rows[2], rows[3]}},
      {"letters deleted", "\x1b[1;6H\x1b[2P", {"abcdehij  klmnopqrst", rows[1], rows[2], rows[3]}},
      {"a scroll by more than the region",
       "\x1b[9S",
       {"abcd      klmnopqrst", "ABCD      KLMNOPQRST", "0123      0123456789", rows[3]}},
  };
  emu::set_channels(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emu::open_caller_screen(0, 20, 4);
    const std::string bytes =
        rows[0] + "\r\n" + rows[1] + "\r\n" + rows[2] + "\r\n" + rows[3] + margins + c.bytes;
    emu::feed_caller_screen(0, bytes.data(), bytes.size(), true);
    const caller_screen::terminal* t = emu::caller_screen_of(0);
    for (int row = 0; row < 4; ++row) {
      std::string drawn;
      for (int column = 0; column < 20; ++column)
        drawn += static_cast<char>(t->at(row, column).letter);
      EXPECT_EQ(drawn, c.expected[row]) << "row " << row;
    }
    emu::close_caller_screen(0);
  }
}

}  // namespace
