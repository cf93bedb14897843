// make_screen_image, the build's maker of the monitor's screen image, on
// descriptions of the tests' own: what a good one gives, and each fault of a
// bad one named with its line.
#include <gtest/gtest.h>

#include <string>

#include "host/majorbbs.h"
#include "tests/support/fixture.h"

namespace {

// A picture of 25 rows of 80 characters; row 0 starts with "╔A".
std::string picture(int rows = screen_rows, int columns = screen_columns) {
  const std::string first = std::string("\xe2\x95\x94") + "A" + std::string(columns - 2, ' ');
  std::string text = "picture\n";
  for (int r = 0; r < rows; ++r) text += (r == 0 ? first : std::string(columns, ' ')) + "\n";
  return text + "end\n";
}

class ScreenImageTool : public test::HostFixture {
 protected:
  test::run_result make(const std::string& description) {
    test::write_file("in.screen", description);
    return test::run(std::string(VANTOR_BINARY_DIR) +
                     "/bin/make_screen_image in.screen out.bin out.inc");
  }
};

TEST_F(ScreenImageTool, MakesTheCellsAndTheirAttributes) {
  const auto r = make("# a comment\n\n" + picture() + "attr 0x1f 0 0-1\nattr 112 24 79\n");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string image = test::read_file("out.bin");
  ASSERT_EQ(image.size(), size_t{screen_bytes});
  EXPECT_EQ(image.substr(0, 4),
            "\xc9\x1f"
            "A\x1f");
  EXPECT_EQ(image.substr(4, 2), " \x07") << "no rule: attribute 7";
  EXPECT_EQ(image.substr(screen_bytes - 2), " \x70");
  EXPECT_EQ(image.substr(screen_bytes - 4, 2), " \x07");
  EXPECT_EQ(test::read_file("out.inc").substr(0, 12), "201,31,65,31");
}

struct bad_description {
  const char* name;
  std::string text;
  std::string message;
};

class ScreenImageToolRefuses : public ScreenImageTool,
                               public ::testing::WithParamInterface<bad_description> {};

TEST_P(ScreenImageToolRefuses, NamingTheLine) {
  const auto r = make(GetParam().text);
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_NE(r.output.find(GetParam().message), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenImageToolRefuses,
    ::testing::Values(
        bad_description{"NoPicture", "attr 7 0 0\n", "in.screen line 1: expected \"picture\""},
        bad_description{"ShortPicture", picture(24),
                        "in.screen line 26: picture has 24 lines, not 25"},
        bad_description{"LongPicture", picture(26),
                        "in.screen line 27: picture longer than 25 lines"},
        bad_description{"NarrowRow", picture(25, 79),
                        "line 2: picture line has 79 characters, not 80"},
        bad_description{"Unfinished", "picture\n", "in.screen: no complete picture"},
        bad_description{"NotUtf8", "picture\n\xff\n", "in.screen line 2: not UTF-8"},
        bad_description{"NoCp437Byte", "picture\n\xe2\x82\xac" + std::string(79, ' ') + "\n",
                        "character U+20AC has no code page 437 byte"},
        bad_description{"RowPastTheScreen", picture() + "attr 7 25 0\n",
                        "range \"25\" out of bounds"},
        bad_description{"ColumnPastTheScreen", picture() + "attr 7 0 70-80\n",
                        "range \"70-80\" out of bounds"},
        bad_description{"NegativeRow", picture() + "attr 7 -1 0\n", "bad range \"-1\""},
        bad_description{"BackwardRange", picture() + "attr 7 5-4 0\n",
                        "range \"5-4\" out of bounds"},
        bad_description{"BadRange", picture() + "attr 7 1x 0\n", "bad range \"1x\""},
        bad_description{"BadSecondEnd", picture() + "attr 7 1-x 0\n", "bad range \"1-x\""},
        bad_description{"AttributePastAByte", picture() + "attr 256 0 0\n",
                        "bad attribute \"256\""},
        bad_description{"AttributeNotANumber", picture() + "attr 7x 0 0\n", "bad attribute \"7x\""},
        bad_description{"RuleTooLong", picture() + "attr 7 0 0 extra\n",
                        "line 28: expected \"attr VALUE ROWS COLUMNS\""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
