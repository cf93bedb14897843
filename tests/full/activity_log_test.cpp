// The activity log: header, fixed-width fields and appending.
#include "logs/activity_log.h"

#include <string>

#include "tests/support/fixture.h"

namespace {

using test::read_lines;

// Writes entries through log_activity and compares the resulting file with literal text, so any
// change of width, padding or header fails. The first call on a missing file puts eight header
// lines before its entry, which is why the tests find the first entry at index 8. The expected
// date and time are constants, so the tests depend on the fixture holding the clock at that
// moment.
class ActivityLog : public test::HostFixture {};

// Appending 30 blanks before cutting to 30 handles both directions: "A" gains 29 blanks, and a
// 35-character name loses its last 5.
std::string padded_user(const std::string& id) { return (id + std::string(30, ' ')).substr(0, 30); }

const std::vector<std::string> header = {
    ":",
    ": File: QD_VN.LOG   ",
    ": Date: 22-Dec-26",
    ":",
    ": Comments: Log file from the Vantor's monitor window.                     ",
    ":",
    ":Date        Time       Userid                           ch   sts   data",
    "+----------+----------+--------------------------------+----+-----+----------"};

TEST_F(ActivityLog, FirstLineCreatesTheHeaderLaterLinesOnlyAppend) {
  log_activity("QD_VN.LOG", std::string(29, '-').c_str(), 0, 0, "Starting Monitor");
  log_activity("QD_VN.LOG", "Sysop", 0x1a, 11, "<Lost Carrier>");
  std::vector<std::string> expected = header;
  // The 29 dashes leave one blank of the 30-character field, and the separator adds the second one
  // before the bar.
  expected.push_back(" 22-Dec-26 | 12:00:00 | " + std::string(29, '-') +
                     "  | 00 |   0 | Starting Monitor");
  expected.push_back(" 22-Dec-26 | 12:00:00 | Sysop" + std::string(25, ' ') +
                     " | 1a |  11 | <Lost Carrier>");
  // Comparing the whole file also catches a second header or a rewritten first entry.
  EXPECT_EQ(read_lines("QD_VN.LOG"), expected);
  EXPECT_EQ(expected[4].size(), 75u);
}

TEST_F(ActivityLog, ColumnTitlesStandOverTheirFields) {
  log_activity("QD_VN.LOG", "Someone", 0x42, 3, "hello");
  const std::vector<std::string> lines = read_lines("QD_VN.LOG");
  const std::string& titles = lines[6];
  const std::string& entry = lines[8];
  EXPECT_EQ(entry.find("12:00:00"), titles.find("Time"));
  EXPECT_EQ(entry.find("Someone"), titles.find("Userid"));
  // Channel 0x42 prints as "42", which occurs nowhere earlier in the entry, so the first match is
  // the channel field.
  EXPECT_EQ(entry.find("42"), titles.find("ch"));
  // The two leading blanks belong to the right-aligned, three-wide status, so the match starts
  // where the field does.
  EXPECT_EQ(entry.find("  3"), titles.find("sts"));
  EXPECT_EQ(entry.find("hello"), titles.find("data"));
}

struct entry_case {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits or
  // underscores.
  const char* name;
  std::string user_id;
  uint16_t channel;
  int16_t status;
  std::string data;
  std::string after_user;  // the line after the 30-character user-ID field
};

class ActivityEntry : public test::HostFixture, public ::testing::WithParamInterface<entry_case> {};

TEST_P(ActivityEntry, IsFormattedWithFixedWidths) {
  const entry_case& c = GetParam();
  log_activity("QD_VN.LOG", c.user_id.c_str(), c.channel, c.status, c.data.c_str());
  const std::vector<std::string> lines = read_lines("QD_VN.LOG");
  // Eight header lines and one entry; this must hold before index 8 is read.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[8], " 22-Dec-26 | 12:00:00 | " + padded_user(c.user_id) + c.after_user);
}

// Channel and status widths are minimums: 300 prints as 12c and 1234 takes four places, pushing
// the rest of the line right, while -1 is padded to three. Only the user-ID is cut.
INSTANTIATE_TEST_SUITE_P(
    Cases, ActivityEntry,
    ::testing::Values(entry_case{"WideChannel", "A", 300, 3, "x", " | 12c |   3 | x"},
                      entry_case{"ChannelWordFFFF", "A", 0xFFFF, 3, "x", " | ffff |   3 | x"},
                      entry_case{"UserIdCutAtThirty", std::string(35, 'u'), 1, 3, "",
                                 " | 01 |   3 | "},
                      entry_case{"WideStatus", "A", 2, 1234, "d", " | 02 | 1234 | d"},
                      entry_case{"NegativeStatus", "A", 2, -1, "d", " | 02 |  -1 | d"},
                      entry_case{"LongDataWhole", "A", 2, 3, std::string(300, 'd'),
                                 " | 02 |   3 | " + std::string(300, 'd')}),
    [](const auto& info) { return std::string(info.param.name); });

// The header goes with creating the file, so a file that is already there receives just the entry.
TEST_F(ActivityLog, AnExistingEmptyFileGetsNoHeader) {
  test::write_file("QD_VN.LOG", "");
  log_activity("QD_VN.LOG", "A", 1, 3, "x");
  EXPECT_EQ(test::read_file("QD_VN.LOG"),
            " 22-Dec-26 | 12:00:00 | " + padded_user("A") + " | 01 |   3 | x\n");
}

}  // namespace
