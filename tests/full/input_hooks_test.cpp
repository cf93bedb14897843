// The input and password-display hooks on the emulated host's _PACCIT and
// _SHOCHL: input lines with their continuation lines, the status word after
// the routine, the password markers, and the hooks after a shutdown.
#include "emulator/log_on_control.h"
#include "emulator/serial_control.h"
#include "host/galgsbl.h"
#include "lifecycle/housekeeping.h"
#include "tests/support/intercept_fixture.h"

namespace {

using test::attr_at;
using test::row_attributes;
using test::row_text;

const std::string bars = "          \xB3  \xB3   \xB3";

class InputHooks : public test::MonitorFixture {
 protected:
  void TearDown() override {
    emu::set_paccit_result(-1);
    MonitorFixture::TearDown();
  }
};

std::string pattern(size_t length) {
  std::string s;
  for (size_t i = 0; i < length; ++i) s += static_cast<char>('A' + i % 26);
  return s;
}

std::string padded(const std::string& s, size_t width) {
  return s.size() >= width ? s.substr(0, width) : s + std::string(width - s.size(), ' ');
}

class InputLength : public InputHooks, public ::testing::WithParamInterface<size_t> {};

TEST_P(InputLength, LongInputContinuesOnLinesOf59) {
  const size_t length = GetParam();
  const std::string input = pattern(length);
  start(1);
  emu::deliver_input(2, input.c_str());
  const size_t lines = length <= 59 ? 1 : (length - 1) / 59 + 1;
  const int first_row = 24 - static_cast<int>(lines);
  EXPECT_EQ(row_text(data_buffer, first_row, 1, 77),
            "Alice     \xB3"
            "0a\xB3  3\xB3" +
                padded(input, 59));
  EXPECT_EQ(row_attributes(data_buffer, first_row, 19, 77), std::string(59, '\7'));
  for (size_t k = 1; k < lines; ++k) {
    const int row = first_row + static_cast<int>(k);
    EXPECT_EQ(row_text(data_buffer, row, 1, 77), bars + padded(input.substr(59 * k), 59))
        << "continuation " << k;
    EXPECT_EQ(row_attributes(data_buffer, row, 1, 18), std::string(18, '\x0b'));
  }
  EXPECT_EQ(row_text(data_buffer, first_row - 1, 19, 34), "Starting Monitor");
  const auto entries = test::activity_entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1], "Alice" + std::string(25, ' ') + " | 0a |   3 | " + input)
      << "the whole input, not cut or split";
}

INSTANTIATE_TEST_SUITE_P(Lengths, InputLength, ::testing::Values(0, 1, 59, 60, 118, 119, 250));

TEST_F(InputHooks, StatusColumnShowsTheWordAfterTheRoutine) {
  start(1);
  emu::set_paccit_result(250);
  emu::deliver_input(2, "go");
  EXPECT_EQ(row_text(data_buffer, 23, 15, 17), "250");
  EXPECT_EQ(test::activity_entries().back().substr(30, 14), " | 0a | 250 | ");
}

TEST_F(InputHooks, LengthWordBeyondTheTextNeverReadsPastIt) {
  start(0);
  copy_text(input_text, "short", 256);
  input_length = 200;  // more than the text holds
  current_user = 2;
  current_user_record = &user_table[2];
  _PACCIT();
  EXPECT_EQ(row_text(data_buffer, 20, 19, 23), "short");
  for (int row = 21; row <= 23; ++row)
    EXPECT_EQ(row_text(data_buffer, row, 1, 77), bars + std::string(59, ' '));
}

// The host's own log-on: the user-ID line goes through _PACCIT, the password
// is checked by the host and only its marker is shown.
class Passwords : public InputHooks {
 protected:
  void SetUp() override {
    InputHooks::SetUp();
    ASSERT_TRUE(emu::add_account("Carol", "Opal-Heron-73"));
    emu::set_user(4, {.class_word = class_vacant, .user_id = "", .channel = 0x04});
  }
};

TEST_F(Passwords, AcceptedPasswordShowsGreenMarker) {
  start(1);
  ASSERT_TRUE(emu::open_channel(4));
  emu::deliver_input(4, "Carol");
  ASSERT_EQ(user_table[4].substate, 2);
  EXPECT_TRUE(emu::type_password(4, "Opal-Heron-73"));
  EXPECT_EQ(row_text(data_buffer, 22, 1, 77),
            "Carol     \xB3"
            "04\xB3  3\xB3" +
                padded("Carol", 59));
  EXPECT_EQ(row_text(data_buffer, 23, 1, 28),
            "Carol     \xB3"
            "04\xB3  3\xB3<password>");
  EXPECT_EQ(attr_at(data_buffer, 19, 23), 2);
  EXPECT_EQ(row_attributes(data_buffer, 23, 20, 27), std::string(8, '\x0a'));
  EXPECT_EQ(attr_at(data_buffer, 28, 23), 2);
  EXPECT_EQ(user_table[4].class_word, class_on_line);
  const auto entries = test::activity_entries();
  EXPECT_EQ(entries.back(), "Carol" + std::string(25, ' ') + " | 04 |   3 | <password>");
}

TEST_F(Passwords, WrongPasswordShowsRedMarkerAndAsksAgain) {
  start(1);
  emu::open_channel(4);
  emu::deliver_input(4, "Carol");
  EXPECT_FALSE(emu::type_password(4, "opal-heron-73"));
  EXPECT_EQ(row_text(data_buffer, 23, 19, 36), "<invalid password>");
  EXPECT_EQ(attr_at(data_buffer, 19, 23), 4);
  EXPECT_EQ(row_attributes(data_buffer, 23, 20, 35), std::string(16, '\x0c'));
  EXPECT_EQ(attr_at(data_buffer, 36, 23), 4);
  EXPECT_EQ(user_table[4].substate, 2);
  EXPECT_EQ(test::activity_entries().back().substr(30), " | 04 |   3 | <invalid password>");
}

struct marker_case {
  const char* name;
  int16_t substate;
  const char* text;
};

class NoPasswordLine : public InputHooks, public ::testing::WithParamInterface<marker_case> {};

TEST_P(NoPasswordLine, DrawsAndLogsNothing) {
  start(1);
  const std::vector<uint8_t> pane(data_buffer, data_buffer + screen_bytes);
  const std::string log = test::read_file("QD_VN.LOG");
  user_table[2].substate = GetParam().substate;
  current_user = 2;
  current_user_record = &user_table[2];
  copy_text(input_text, GetParam().text, 256);
  _SHOCHL(2, 2, 'P', 7);
  EXPECT_EQ(std::vector<uint8_t>(data_buffer, data_buffer + screen_bytes), pane);
  EXPECT_EQ(test::read_file("QD_VN.LOG"), log);
}

INSTANTIATE_TEST_SUITE_P(Cases, NoPasswordLine,
                         ::testing::Values(marker_case{"Substate1", 1, "<password>"},
                                           marker_case{"Substate0", 0, "<invalid password>"},
                                           marker_case{"OtherText", 2, "password"},
                                           marker_case{"MarkerPrefix", 2, "<password>x"},
                                           marker_case{"Empty", 2, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// After shutdown the jumps stay, the buffers are gone: the routines still
// run and give their results, and nothing is drawn or logged.
TEST_F(InputHooks, AfterShutdownHooksOnlyRunTheirRoutines) {
  start(1);
  shutdown();
  ASSERT_EQ(data_buffer, nullptr);
  const std::string log = test::read_file("QD_VN.LOG");
  emu::queue_status(2, status_lost_carrier);
  EXPECT_EQ(_BTUSTS(2), 11);
  emu::deliver_input(2, "still processed");
  EXPECT_EQ(emu::processed_lines().back().text, "still processed");
  user_table[2].substate = 2;
  copy_text(input_text, "<password>", 256);
  const size_t shown = emu::shown_channels().size();
  _SHOCHL(2, 2, 'P', 7);
  EXPECT_EQ(emu::shown_channels().size(), shown + 1);
  EXPECT_EQ(emu::shown_channels().back().flag, 'P');
  EXPECT_EQ(test::read_file("QD_VN.LOG"), log);
  EXPECT_EQ(test::entry_of("_BTUSTS")[0], 0xE9) << "the jumps stay in place";
}

}  // namespace
