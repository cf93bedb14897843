// The bundled screen image QD_VN.BIN agrees with what the window draws: the
// header row at height 5, the side bars, the status row's frame line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/window_fixture.h"
#include "window/channel_views.h"

namespace {

using test::attr_at;
using test::char_at;
using test::row_text;

class ScreenImageTest : public test::WindowFixture {};

TEST_F(ScreenImageTest, TheImageIsTheScreensStartingContent) {
  const std::string image = test::read_file("QD_VN.BIN");
  ASSERT_EQ(image.size(), size_t{screen_bytes});
  EXPECT_EQ(image, std::string(reinterpret_cast<const char*>(screen()), screen_bytes));
}

TEST_F(ScreenImageTest, HeaderRowIsExactlyWhatTheWindowDrawsAtHeight5) {
  const std::string image = test::read_file("QD_VN.BIN");
  ASSERT_EQ(image.size(), size_t{screen_bytes});
  std::vector<uint8_t> copy(image.begin(), image.end());
  for (int i = 19 * screen_row_bytes; i < 20 * screen_row_bytes; ++i) copy[i] = 0;
  screen_buffer = copy.data();
  draw_data_header(19);
  EXPECT_EQ(std::string(copy.begin(), copy.end()), image);
}

TEST_F(ScreenImageTest, SideBarsTitleAndStatusRow) {
  const uint8_t* s = screen();
  for (int r = 3; r <= 23; ++r) {
    // Row 19 is the data header, which the previous test compares byte for byte.
    if (r == 19) continue;
    EXPECT_EQ(char_at(s, 0, r), 0xBA) << r;
    EXPECT_EQ(char_at(s, 79, r), 0xBA) << r;
    // Attribute 27 is 0x1B: bright cyan on a blue background.
    EXPECT_EQ(attr_at(s, 0, r), 27) << r;
    EXPECT_EQ(attr_at(s, 79, r), 27) << r;
  }
  // Column bounds are inclusive, so 31 to 47 is 17 cells and 1 to 78 is 78.
  EXPECT_EQ(row_text(s, 24, 31, 47), std::string(17, '\xCD'));
  EXPECT_TRUE(test::row_attribute(s, 24, 31, 47, 27));
  EXPECT_EQ(row_text(s, 24, 1, 78), std::string(78, '\xCD'));
  const std::string title = row_text(s, 0) + row_text(s, 1) + row_text(s, 2);
  EXPECT_NE(title.find("Vantor"), std::string::npos);
  EXPECT_NE(title.find("1.0"), std::string::npos);
  EXPECT_NE(title.find("?"), std::string::npos);
  EXPECT_NE(title.find("Esc"), std::string::npos);
}

TEST_F(ScreenImageTest, AMissingImageGivesBlankCells) {
  ASSERT_EQ(delete_file("QD_VN.BIN"), 0);
  // The fixture's own screen is already loaded by now, so a second registration is needed to meet
  // the missing file. Using a copy leaves the module's record alone.
  host_screen other = console_screen_record;
  const int16_t handle = register_console_screen(&other);
  const uint8_t* cells = console_screen_cells(handle);
  ASSERT_NE(cells, nullptr);
  EXPECT_EQ(row_text(cells, 0), std::string(80, ' '));
  EXPECT_EQ(row_text(cells, 24), std::string(80, ' '));
  EXPECT_TRUE(test::row_attribute(cells, 12, 0, 79, 7));
}

}  // namespace
