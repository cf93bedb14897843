// The status hook on the emulated host's _BTUSTS: the line each status draws,
// its colours and columns, the user column by class, the pass-through
// statuses, and the activity log.
#include "emulator/log_on_control.h"
#include "emulator/serial_control.h"
#include "host/galgsbl.h"
#include "tests/support/intercept_fixture.h"

namespace {

using test::attr_at;
using test::row_attributes;
using test::row_text;

class StatusHook : public test::MonitorFixture {
 protected:
  // Queues the status on the emulated channel and then reads it back through _BTUSTS, the call in
  // which the hook does its drawing and logging. The return value is the status the host would
  // receive, so tests can check that the hook hands it on unchanged.
  int16_t report(int16_t user, int16_t status) {
    emu::queue_status(user, status);
    return _BTUSTS(user);
  }
};

// The closing bracket's column follows from the text: '<' is at column 19 and the text starts at
// 20, so the 12 letters of "Lost Carrier" end at 31 and '>' is at 32. The log text is held
// separately because its wording can differ in case from the screen's.
struct named_case {
  int16_t status;
  std::string screen_text;
  uint8_t bracket, text;
  int close_column;
  std::string log_text;
};

class NamedStatus : public StatusHook, public ::testing::WithParamInterface<named_case> {};

TEST_P(NamedStatus, DrawsItsTextBetweenColouredBrackets) {
  const named_case& c = GetParam();
  start(1);
  EXPECT_EQ(report(2, c.status), c.status);
  char number[8];
  // Three places, right-aligned, so 6 is drawn as two blanks and a 6.
  std::snprintf(number, sizeof number, "%3d", c.status);
  // The row is laid out as user in columns 1 to 10, channel in 12 and 13, status in 15 to 17, and
  // the bracketed text from 19. Bars stand at 11, 14 and 18.
  EXPECT_EQ(row_text(data_buffer, 23, 1, 19 + static_cast<int>(c.screen_text.size()) + 1),
            "Alice     \xB3"
            "0a\xB3" +
                std::string(number) + "\xB3<" + c.screen_text + ">");
  EXPECT_EQ(test::char_at(data_buffer, c.close_column, 23), '>');
  // The cell after the bracket must be blank, so a short text leaves no remains of an earlier
  // line.
  EXPECT_EQ(test::char_at(data_buffer, c.close_column + 1, 23), ' ');
  // Only the three bars have attribute 11; the ten user cells, two channel cells and three status
  // cells have 7.
  EXPECT_EQ(row_attributes(data_buffer, 23, 1, 18),
            std::string(10, '\7') + "\x0b\7\7\x0b\7\7\7\x0b");
  EXPECT_EQ(attr_at(data_buffer, 19, 23), c.bracket);
  EXPECT_EQ(row_attributes(data_buffer, 23, 20, c.close_column - 1),
            std::string(c.screen_text.size(), static_cast<char>(c.text)));
  EXPECT_EQ(attr_at(data_buffer, c.close_column, 23), c.bracket);
  const auto entries = test::activity_entries();
  ASSERT_EQ(entries.size(), 2u) << "the start marker, then this status";
  // The log pads the user to 30 characters, hence 25 blanks after the five of "Alice".
  EXPECT_EQ(entries[1],
            std::string("Alice") + std::string(25, ' ') + " | 0a | " + number + " | " + c.log_text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NamedStatus,
    ::testing::Values(
        named_case{6, "User Aborted Output", 2, 10, 39, "<User aborted output>"},
        named_case{11, "Lost Carrier", 2, 10, 32, "<Lost Carrier>"},
        named_case{13, "Invalid Command", 4, 12, 35, "<Invalid Command>"},
        named_case{251, "Data Input Buffer Overflow", 4, 12, 46, "<Data Input Buffer Overflow>"},
        named_case{252, "Echo Output Buffer Overflow", 4, 12, 47, "<Echo Output Buffer Overflow>"},
        named_case{253, "Data Output Buffer Overflow", 4, 12, 47, "<Data Output Buffer Overflow>"},
        named_case{254, "Status Input Buffer Overflow", 4, 12, 48,
                   "<Status Input Buffer Overflow>"},
        named_case{255, "Command Output Buffer Overflow", 4, 12, 50,
                   "<Command Output Buffer Overflow>"}),
    [](const auto& info) { return std::to_string(info.param.status); });

TEST_F(StatusHook, PassThroughStatusesLeaveThePaneAndLogAlone) {
  start(1);
  const std::string log_before = test::read_file("QD_VN.LOG");
  const std::vector<uint8_t> pane(data_buffer, data_buffer + screen_bytes);
  for (int16_t status : {3, 240, 191, 192}) EXPECT_EQ(report(2, status), status);
  EXPECT_EQ(std::vector<uint8_t>(data_buffer, data_buffer + screen_bytes), pane);
  EXPECT_EQ(test::read_file("QD_VN.LOG"), log_before);
}

TEST_F(StatusHook, UnnamedStatusDrawsUpToTheLastBarAndLogsNoData) {
  start(1);
  // Row 24 of the data buffer is what a scroll leaves on row 23.
  for (int c = 0; c < screen_columns; ++c)
    data_buffer[last_row * screen_row_bytes + c * cell_bytes] = 'z';
  EXPECT_EQ(report(2, 5), 5);
  EXPECT_EQ(row_text(data_buffer, 23, 1, 20),
            "Alice     \xB3"
            "0a\xB3  5\xB3zz");
  EXPECT_EQ(report(2, 0), 0);
  EXPECT_EQ(row_text(data_buffer, 23, 15, 17), "  0");
  const auto entries = test::activity_entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1], "Alice" + std::string(25, ' ') + " | 0a |   5 | ");
}

// The screen column is always ten cells wide, while the log has room for 30 characters, so a long
// name can be cut on screen and whole in the log.
struct class_case {
  int16_t class_word;
  std::string user_id;
  std::string column;  // columns 1-10
  std::string logged;  // the log's 30-character user field, trimmed
};

class UserColumn : public StatusHook, public ::testing::WithParamInterface<class_case> {};

TEST_P(UserColumn, FollowsTheUsersClass) {
  const class_case& c = GetParam();
  emu::set_user(5, {.class_word = c.class_word, .user_id = c.user_id, .channel = 0x1f});
  start(1);
  report(5, 11);
  EXPECT_EQ(row_text(data_buffer, 23, 1, 14), c.column +
                                                  "\xB3"
                                                  "1f\xB3");
  const auto entries = test::activity_entries();
  ASSERT_EQ(entries.size(), 2u);
  std::string field = entries[1].substr(0, 30);
  // Removes the padding, so the expected value can be written without trailing blanks.
  field.erase(field.find_last_not_of(' ') + 1);
  EXPECT_EQ(field, c.logged);
}

// "Ghost" is given to classes 0, 1 and 3 to show that their fixed labels replace the user's name.
// Classes 2 and 7 show the name itself: the 29-character one is cut to "Bartholome" on screen but
// fits the log field.
INSTANTIATE_TEST_SUITE_P(
    Classes, UserColumn,
    ::testing::Values(class_case{0, "Ghost", "N\\A       ", "N\\A"},
                      class_case{1, "Ghost", "Logging On", "Logging On"},
                      class_case{3, "Ghost", "New Signup", "New Signup"},
                      class_case{2, "Alice", "Alice     ", "Alice"},
                      class_case{7, "Bartholomew-the-Third-of-Nine", "Bartholome",
                                 "Bartholomew-the-Third-of-Nine"}),
    [](const auto& info) { return "Class" + std::to_string(info.param.class_word); });

TEST_F(StatusHook, ChannelPrintsInLowerCaseHexCutByTheBar) {
  emu::set_user(3, {.class_word = class_on_line, .user_id = "Bob", .channel = 0x12c});
  start(1);
  report(3, 11);
  EXPECT_EQ(row_text(data_buffer, 23, 11, 14),
            "\xB3"
            "12\xB3");
  const auto entries = test::activity_entries();
  EXPECT_EQ(entries[1].substr(30, 7), " | 12c ");
}

// The argument of start switches the activity log; with 0 the pane is still drawn but the log file
// is never created.
TEST_F(StatusHook, WithLoggingOffNoFileIsWritten) {
  start(0);
  report(2, 11);
  EXPECT_EQ(row_text(data_buffer, 23, 19, 32), "<Lost Carrier>");
  EXPECT_FALSE(test::exists("QD_VN.LOG"));
}

TEST_F(StatusHook, CarrierLossThroughTheHostsLoopFreesTheChannel) {
  start(0);
  emu::drop_carrier(2);
  emu::poll();
  EXPECT_EQ(row_text(data_buffer, 23, 1, 10), "Alice     ") << "drawn before the host freed it";
  EXPECT_EQ(user_table[2].class_word, class_vacant);
  EXPECT_EQ(emu::pending_statuses(2), 0u);
  ASSERT_FALSE(emu::shown_channels().empty());
  EXPECT_EQ(emu::shown_channels().back().user_number, 2);
  EXPECT_EQ(emu::shown_channels().back().flag, ' ');
}

TEST_F(StatusHook, PaneCopiesReachTheConsoleScreen) {
  start(0);
  report(2, 11);
  // The hook draws into data_buffer, which the other tests read; this one reads the registered
  // screen's own cells to show that the drawn line is carried over.
  const uint8_t* screen = console_screen_cells(screen_handle);
  EXPECT_EQ(row_text(screen, 23, 19, 32), "<Lost Carrier>");
}

}  // namespace
