// Cell drawing: the line feed and its scroll, text running past column 79,
// the attribute's low byte, cells outside the buffer, and the two pane copies
// around the info box.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/monitor_state.h"
#include "tests/support/window_fixture.h"

namespace {

using test::attr_at;
using test::char_at;
using test::fill_cells;

// A buffer with a distinct character and attribute on every row.
void fill_rows(uint8_t* cells) {
  for (int r = 0; r < screen_rows; ++r) {
    for (int c = 0; c < screen_columns; ++c) {
      cells[r * screen_row_bytes + c * cell_bytes] = static_cast<uint8_t>('A' + r);
      cells[r * screen_row_bytes + c * cell_bytes + 1] = static_cast<uint8_t>(r);
    }
  }
}

class CellsTest : public test::WindowFixture {};

TEST_F(CellsTest, LineFeedOnRow23ScrollsRows1To24UpAndKeepsRow24) {
  fill_rows(data_buffer);
  std::vector<uint8_t> before(data_buffer, data_buffer + screen_bytes);
  cell_printf(data_buffer, 30, 23, 7, "\n");
  for (int r = 0; r < 24; ++r) {
    EXPECT_EQ(0, std::memcmp(data_buffer + r * screen_row_bytes,
                             before.data() + (r + 1) * screen_row_bytes, screen_row_bytes))
        << "row " << r;
  }
  EXPECT_EQ(0, std::memcmp(data_buffer + last_row * screen_row_bytes,
                           before.data() + last_row * screen_row_bytes, screen_row_bytes));
  EXPECT_EQ(print_row, 23);
  EXPECT_EQ(print_column, 0);
}

TEST_F(CellsTest, LineFeedAndTextAfterItOnRow23WriteTheNewLine) {
  fill_rows(data_buffer);
  cell_printf(data_buffer, 1, 23, 9, "\nNew");
  EXPECT_EQ(test::row_text(data_buffer, 23, 0, 4), "NewYY");
  EXPECT_EQ(attr_at(data_buffer, 0, 23), 9);
  EXPECT_EQ(attr_at(data_buffer, 3, 23), 24);  // row 24's copy
  EXPECT_EQ(test::row_text(data_buffer, 22, 0, 0), "X");
}

TEST_F(CellsTest, LineFeedAboveRow23MovesThePositionOnly) {
  fill_rows(data_buffer);
  std::vector<uint8_t> before(data_buffer, data_buffer + screen_bytes);
  cell_printf(data_buffer, 40, 5, 7, "\n");
  EXPECT_EQ(0, std::memcmp(data_buffer, before.data(), screen_bytes));
  EXPECT_EQ(print_row, 6);
  EXPECT_EQ(print_column, 0);
}

TEST_F(CellsTest, TextPastColumn79ContinuesOnTheNextRow) {
  fill_cells(channel_buffer, '.', 1);
  cell_printf(channel_buffer, 78, 3, 5, "ABC");
  EXPECT_EQ(char_at(channel_buffer, 78, 3), 'A');
  EXPECT_EQ(char_at(channel_buffer, 79, 3), 'B');
  EXPECT_EQ(char_at(channel_buffer, 0, 4), 'C');
  EXPECT_EQ(attr_at(channel_buffer, 0, 4), 5);
  EXPECT_EQ(char_at(channel_buffer, 1, 4), '.');
  EXPECT_EQ(print_row, 3);
  EXPECT_EQ(print_column, 81);
  cell_putc(channel_buffer, 5, '\n');
  EXPECT_EQ(print_row, 4);
  EXPECT_EQ(print_column, 0);
}

TEST_F(CellsTest, EveryByteButLineFeedIsStoredAsACell) {
  for (int b = 1; b < 256; ++b) {
    if (b == '\n') continue;
    fill_cells(channel_buffer, '.', 1);
    cell_printf(channel_buffer, 10, 2, 7, "%c", b);
    EXPECT_EQ(char_at(channel_buffer, 10, 2), b) << "byte " << b;
    EXPECT_EQ(print_column, 11) << "byte " << b;
  }
  cell_printf(channel_buffer, 0, 0, 7, "a\rb\tc");
  EXPECT_EQ(test::row_text(channel_buffer, 0, 0, 4), "a\rb\tc");
}

TEST_F(CellsTest, OnlyTheAttributesLowByteIsStored) {
  const int16_t attributes[] = {0x1234, -1, 0x00FF, 0x7F00, -32768};
  for (int16_t a : attributes) {
    cell_printf(channel_buffer, 0, 0, a, "X");
    EXPECT_EQ(attr_at(channel_buffer, 0, 0), static_cast<uint8_t>(a & 0xFF)) << a;
  }
}

// A buffer with guard bytes on both sides: nothing may land in them.
struct guarded {
  std::vector<uint8_t> memory = std::vector<uint8_t>(screen_bytes + 2 * 70000, 0xAA);
  uint8_t* cells() { return memory.data() + 70000; }
  bool guards_intact() const {
    for (size_t i = 0; i < 70000; ++i) {
      if (memory[i] != 0xAA || memory[70000 + screen_bytes + i] != 0xAA) return false;
    }
    return true;
  }
};

TEST_F(CellsTest, CellsOutsideTheBufferAreDroppedWhateverTheColumnRowOrText) {
  const std::string long_text(1023, 'L');
  struct place {
    int16_t column, row;
  };
  const place places[] = {{-1, 0},        {0, -1},          {79, 24},      {0, 25},     {80, 24},
                          {-80, 0},       {32767, 0},       {0, 32767},    {-32768, 0}, {0, -32768},
                          {32767, 32767}, {-32768, -32768}, {-32768, 409}, {100, -409}, {70, 24}};
  for (const place& p : places) {
    guarded g;
    fill_cells(g.cells(), ' ', 7);
    cell_printf(g.cells(), p.column, p.row, 7, "%s", long_text.c_str());
    cell_printf(g.cells(), p.column, p.row, 7, "%3000s", "too long for the print buffer");
    EXPECT_TRUE(g.guards_intact()) << p.column << "," << p.row;
  }
  guarded g;
  fill_cells(g.cells(), ' ', 7);
  cell_printf(g.cells(), 79, 24, 3, "XY");
  EXPECT_EQ(char_at(g.cells(), 79, 24), 'X');
  EXPECT_TRUE(g.guards_intact());
}

TEST_F(CellsTest, ATextLongerThanThePrintBufferIsCutAt1023Cells) {
  fill_cells(channel_buffer, '.', 1);
  cell_printf(channel_buffer, 0, 0, 7, "%1500s", "x");
  EXPECT_EQ(char_at(channel_buffer, 1022 % 80, 1022 / 80), ' ');
  EXPECT_EQ(char_at(channel_buffer, 1023 % 80, 1023 / 80), '.');
}

TEST_F(CellsTest, LineFeedsOutsideRows0To23NeverMoveMemory) {
  const int16_t rows[] = {24, 25, -1, -24, 32767, -32768};
  for (int16_t row : rows) {
    guarded g;
    fill_rows(g.cells());
    std::vector<uint8_t> before(g.cells(), g.cells() + screen_bytes);
    cell_printf(g.cells(), 0, row, 7, "\n\n\n");
    EXPECT_EQ(0, std::memcmp(g.cells(), before.data(), screen_bytes)) << row;
    EXPECT_TRUE(g.guards_intact()) << row;
  }
  print_row = 32767;
  cell_putc(data_buffer, 7, '\n');
  EXPECT_EQ(print_row, 32767);
}

// Without a buffer nothing is drawn, in no other buffer either, and the print
// position moves as it does over cells outside a buffer.
TEST_F(CellsTest, ANullBufferDrawsNothingAndOnlyMovesThePosition) {
  fill_rows(channel_buffer);
  fill_rows(data_buffer);
  const std::vector<uint8_t> channel_before(channel_buffer, channel_buffer + screen_bytes);
  const std::vector<uint8_t> data_before(data_buffer, data_buffer + screen_bytes);
  cell_printf(nullptr, 2, 5, 7, "text\nab");
  EXPECT_EQ(print_row, 6);
  EXPECT_EQ(print_column, 2);
  print_row = 23;
  cell_putc(nullptr, 7, '\n');
  EXPECT_EQ(print_column, 0);
  EXPECT_EQ(std::vector<uint8_t>(channel_buffer, channel_buffer + screen_bytes), channel_before);
  EXPECT_EQ(std::vector<uint8_t>(data_buffer, data_buffer + screen_bytes), data_before);
}

// What the screen should show after both copies: 'c' from the channel
// buffer, 'd' from the data buffer, 's' where the screen keeps its cells.
char expected_source(int column, int row, int height, bool box) {
  const int split = 24 - height;
  if (column < 1 || column > 78) return 's';
  const bool beside_box = column <= 9 || column >= 70;
  if (row >= 3 && row < split) return !box || row < 5 || beside_box ? 'c' : 's';
  if (row > split && row <= 23) return !box || row > 20 || beside_box ? 'd' : 's';
  return 's';
}

struct copy_case {
  int height;
  bool box;
};

class PaneCopyTest : public test::WindowFixture, public ::testing::WithParamInterface<copy_case> {};

TEST_P(PaneCopyTest, CopiesExactlyThePaneCellsAroundTheBox) {
  const copy_case p = GetParam();
  monitor_settings.data_pane_height = static_cast<int16_t>(p.height);
  box_shown = p.box ? 1 : 0;
  fill_cells(channel_buffer, 'c', 1);
  fill_cells(data_buffer, 'd', 2);
  fill_cells(screen(), 's', 3);
  screen_buffer = nullptr;
  copy_channel_pane();
  EXPECT_EQ(screen_buffer, screen());
  copy_data_pane();
  for (int r = 0; r < screen_rows; ++r) {
    for (int c = 0; c < screen_columns; ++c) {
      const char want = expected_source(c, r, p.height, p.box);
      ASSERT_EQ(char_at(screen(), c, r), want) << "column " << c << " row " << r;
      ASSERT_EQ(attr_at(screen(), c, r), want == 'c' ? 1 : want == 'd' ? 2 : 3);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(HeightsAndBox, PaneCopyTest,
                         ::testing::Values(copy_case{5, false}, copy_case{5, true},
                                           copy_case{20, false}, copy_case{20, true},
                                           copy_case{12, true}));

TEST_F(CellsTest, BoxAtHeight5KeepsTheBoxAndTheHeaderRow) {
  box_shown = 1;
  fill_cells(channel_buffer, 'c', 1);
  fill_cells(data_buffer, 'd', 2);
  fill_cells(screen(), 's', 3);
  copy_channel_pane();
  copy_data_pane();
  EXPECT_EQ(test::row_text(screen(), 3), "s" + std::string(78, 'c') + "s");
  EXPECT_EQ(test::row_text(screen(), 4), "s" + std::string(78, 'c') + "s");
  const std::string beside =
      "s" + std::string(9, 'c') + std::string(60, 's') + std::string(9, 'c') + "s";
  EXPECT_EQ(test::row_text(screen(), 18), beside);
  EXPECT_EQ(test::row_text(screen(), 19), std::string(80, 's'));
  EXPECT_EQ(test::row_text(screen(), 20),
            "s" + std::string(9, 'd') + std::string(60, 's') + std::string(9, 'd') + "s");
  EXPECT_EQ(test::row_text(screen(), 21), "s" + std::string(78, 'd') + "s");
  EXPECT_EQ(test::row_text(screen(), 24), std::string(80, 's'));
}

TEST_F(CellsTest, CopiesWithoutBackBuffersDoNothing) {
  fill_cells(screen(), 's', 3);
  release(channel_buffer);
  release(data_buffer);
  channel_buffer = data_buffer = nullptr;
  copy_channel_pane();
  copy_data_pane();
  EXPECT_EQ(test::row_text(screen(), 10), std::string(80, 's'));
}

TEST_F(CellsTest, DamagedPaneHeightsNeverCopyOutsideRows3To23) {
  const int16_t heights[] = {-3, 0, 4, 21, 25, 32767, -32768};
  for (int16_t h : heights) {
    monitor_settings.data_pane_height = h;
    fill_cells(screen(), 's', 3);
    copy_channel_pane();
    copy_data_pane();
    EXPECT_EQ(test::row_text(screen(), 24), std::string(80, 's')) << h;
    EXPECT_EQ(test::row_text(screen(), 2), std::string(80, 's')) << h;
  }
}

TEST_F(CellsTest, AimConsolePrintAimsTheHostsPrintingAtTheScreen) {
  screen_buffer = nullptr;
  aim_console_print();
  ASSERT_EQ(screen_buffer, screen());
  console_cursor(5, 24);
  console_attribute(0x4E);
  console_printf("Hi");
  EXPECT_EQ(test::row_text(screen(), 24, 5, 6), "Hi");
  EXPECT_EQ(attr_at(screen(), 6, 24), 0x4E);
}

}  // namespace
