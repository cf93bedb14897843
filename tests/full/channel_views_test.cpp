// The channel views in both number forms with every kind of entry, the
// header row, the pager marks, paging, and damaged view settings.
#include "window/channel_views.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/monitor_state.h"
#include "emulator/control.h"
#include "emulator/tele_control.h"
#include "host/galetl.h"
#include "tests/support/window_fixture.h"

namespace {

using test::attr_at;
using test::row_text;

const std::string line11(11, '\xC4');

class ChannelViewsTest : public test::WindowFixture {
 protected:
  void on_line(int16_t user, const std::string& id, int16_t state, uint16_t channel = 0,
               int16_t colour = 0x4E, int16_t class_word = class_on_line, int16_t substate = 0) {
    emu::user_setup u;
    u.class_word = class_word;
    u.state = state;
    u.substate = substate;
    u.user_id = id;
    u.channel = channel;
    u.colour_word = colour;
    emu::set_user(user, u);
  }
  // The two-column entry at (column, row) of the channel buffer.
  std::string two(int column, int row) {
    return row_text(channel_buffer, row, column, column + 38);
  }
  std::string four(int column, int row) {
    return row_text(channel_buffer, row, column, column + 18);
  }
  std::string marks() { return row_text(screen(), 24 - monitor_settings.data_pane_height, 68, 78); }
};

const std::string no_channel_two = " -- ---------- ----------------------- ";
const std::string no_channel_four = " -- -------------- ";

struct entry_case {
  const char* name;
  int16_t class_word;
  int16_t channel_form;
  const char* two_column;
  const char* four_column;
  bool colour;  // the colour service's attribute, else 23
};

const entry_case entry_cases[] = {
    {"vacant_line", 0, 0, "  1 ---------- ----------------------- ", "  1 -------------- ", false},
    {"vacant_channel", 0, 1, " 2A ---------- ----------------------- ", " 2A -------------- ",
     false},
    {"logging_on_line", 1, 0, "  1 Logging On ----------------------- ", "  1 Logging On     ",
     true},
    {"logging_on_channel", 1, 1, " 2A Logging On ----------------------- ", " 2A Logging On     ",
     true},
    {"signup_line", 3, 0, "  1 New Signup ----------------------- ", "  1 New Signup     ", true},
    {"signup_channel", 3, 1, " 2A New Signup ----------------------- ", " 2A New Signup     ",
     true},
    {"on_line_line", 2, 0, "  1 Sysop      Main Menu               ", "  1 Sysop          ", true},
    {"on_line_channel", 7, 1, " 2A Sysop      Main Menu               ", " 2A Sysop          ",
     true},
};

class EntryTest : public ChannelViewsTest, public ::testing::WithParamInterface<entry_case> {};

TEST_P(EntryTest, EachClassInBothViewsAndNumberForms) {
  const entry_case& e = GetParam();
  on_line(0, "Sysop", 1, 0x012A, 0x4E, e.class_word);
  draw_two_column_view(e.channel_form);
  EXPECT_EQ(two(1, 3), e.two_column);
  EXPECT_TRUE(test::row_attribute(channel_buffer, 3, 1, 39, e.colour ? 0x4E : 23));
  EXPECT_EQ(two(40, 3), no_channel_two);  // user 16 of 16 channels
  EXPECT_TRUE(test::row_attribute(channel_buffer, 3, 40, 78, 23));
  draw_four_column_view(e.channel_form);
  EXPECT_EQ(four(2, 3), e.four_column);
  EXPECT_TRUE(test::row_attribute(channel_buffer, 3, 2, 20, e.colour ? 0x4E : 23));
  EXPECT_EQ(four(21, 3), no_channel_four);
}

INSTANTIATE_TEST_SUITE_P(Classes, EntryTest, ::testing::ValuesIn(entry_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChannelViewsTest, TwoColumnViewFillsLeftThenRightColumn) {
  emu::set_channels(40);
  for (int16_t u = 0; u < 40; ++u) on_line(u, "U" + std::to_string(u), 1, u);
  draw_two_column_view(0);
  for (int k = 0; k < 16; ++k) {
    char left[16], right[16];
    snprintf(left, sizeof left, "%3d U%d ", k + 1, k);
    snprintf(right, sizeof right, "%3d U%d ", k + 17, k + 16);
    EXPECT_EQ(two(1, 3 + k).substr(0, strlen(left)), left) << k;
    EXPECT_EQ(two(40, 3 + k).substr(0, strlen(right)), right) << k;
  }
  EXPECT_EQ(row_text(channel_buffer, 3, 0, 0), " ");  // column 0 untouched (blank fill)
}

TEST_F(ChannelViewsTest, FourColumnViewRunsDownEachColumnAndWritesTheSpacers) {
  emu::set_channels(64);
  for (int16_t u = 0; u < 64; ++u) on_line(u, "U" + std::to_string(u), 1);
  test::fill_cells(channel_buffer, '#', 9);
  draw_four_column_view(0);
  const int columns[] = {2, 21, 40, 59};
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 16; ++r) {
      const int user = c * 16 + r;
      std::string id = "U" + std::to_string(user);
      char number[8];
      snprintf(number, sizeof number, "%3d ", user + 1);
      EXPECT_EQ(four(columns[c], 3 + r), number + id + std::string(15 - id.size(), ' '));
    }
  }
  for (int r = 3; r <= 18; ++r) {
    EXPECT_EQ(row_text(channel_buffer, r, 1, 1), " ");
    EXPECT_EQ(row_text(channel_buffer, r, 78, 78), " ");
    EXPECT_EQ(attr_at(channel_buffer, 1, r), 23);
    EXPECT_EQ(attr_at(channel_buffer, 78, r), 23);
  }
  EXPECT_EQ(row_text(channel_buffer, 19, 1, 78), std::string(78, '#'));  // below the pane
}

TEST_F(ChannelViewsTest, LongUserIdsAndDescriptionsAreCut) {
  emu::set_module_table({"Log-on", "A module with a long name"});
  on_line(0, "ABCDEFGHIJKLMNOPQRST", 1);
  draw_two_column_view(0);
  EXPECT_EQ(two(1, 3), "  1 ABCDEFGHIJ A module with a long na ");
  draw_four_column_view(0);
  EXPECT_EQ(four(2, 3), "  1 ABCDEFGHIJKLMN ");
}

TEST_F(ChannelViewsTest, NumbersShowLineNumbersInDecimalAndChannelsAsTheLowByteInHex) {
  emu::set_channels(120);
  monitor_settings.first_line[0] = 99;
  on_line(99, "Hundred", 1, 0xFFFF);
  draw_two_column_view(0);
  EXPECT_EQ(two(1, 3).substr(0, 4), "100 ");
  draw_two_column_view(1);
  EXPECT_EQ(two(1, 3).substr(0, 4), " FF ");
  EXPECT_STREQ(channel_hex(0x0A), "0A");
  EXPECT_STREQ(channel_hex(0xC3), "C3");
}

TEST_F(ChannelViewsTest, HeaderRowIsDrawnAcrossTheWholeRow) {
  draw_data_header(19);
  const std::string expected =
      "\xC7User-ID\xC4\xC4\xC4\xC2"
      "ch\xC2sts\xC2"
      "Data" +
      std::string(56, '\xC4') + "\xB6";
  EXPECT_EQ(row_text(screen(), 19), expected);
  const uint8_t attributes[] = {27,  112, 112, 112, 112, 112, 112, 112, 27,  27,  27, 27,
                                112, 112, 27,  112, 112, 112, 27,  112, 112, 112, 112};
  for (int c = 0; c < 23; ++c) EXPECT_EQ(attr_at(screen(), c, 19), attributes[c]) << c;
  EXPECT_TRUE(test::row_attribute(screen(), 19, 23, 79, 27));
  monitor_settings.data_pane_height = 20;
  draw_data_header(4);  // a page of two entries: 16 channels page on
  EXPECT_EQ(row_text(screen(), 4), expected.substr(0, 73) + " PgDn \xB6");
}

struct pager_case {
  int channels;
  int16_t first;
  std::string cells;
  uint8_t attributes[11];
};

TEST_F(ChannelViewsTest, PagerMarksInAllFourStates) {
  const pager_case cases[] = {
      {32, 0, line11, {27, 27, 27, 27, 27, 27, 27, 27, 27, 27, 27}},
      {33, 0, std::string(5, '\xC4') + " PgDn ", {27, 27, 27, 27, 27, 63, 63, 63, 63, 63, 63}},
      {33, 32, std::string(5, '\xC4') + " PgUp ", {27, 27, 27, 27, 27, 63, 63, 63, 63, 63, 63}},
      {100, 10, " PgUp/PgDn ", {63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63}},
      {16, 200, std::string(5, '\xC4') + " PgUp ", {27, 27, 27, 27, 27, 63, 63, 63, 63, 63, 63}},
  };
  for (const pager_case& p : cases) {
    emu::set_channels(p.channels);
    monitor_settings.first_line[0] = p.first;
    draw_pager_marks();
    EXPECT_EQ(marks(), p.cells) << p.channels << " channels, first " << p.first;
    for (int i = 0; i < 11; ++i) EXPECT_EQ(attr_at(screen(), 68 + i, 19), p.attributes[i]);
  }
}

TEST_F(ChannelViewsTest, PageDownAt33ChannelsShowsLine33AndPgUp) {
  emu::set_channels(33);
  on_line(32, "Last", 1);
  draw_data_header(19);
  EXPECT_EQ(marks(), std::string(5, '\xC4') + " PgDn ");
  page_down();
  EXPECT_EQ(monitor_settings.first_line[0], 32);
  EXPECT_EQ(marks(), std::string(5, '\xC4') + " PgUp ");
  EXPECT_EQ(two(1, 3), " 33 Last       Main Menu               ");
  EXPECT_EQ(row_text(screen(), 3, 1, 39), " 33 Last       Main Menu               ");
  for (int r = 4; r <= 18; ++r) EXPECT_EQ(two(1, r), no_channel_two) << r;
  for (int r = 3; r <= 18; ++r) EXPECT_EQ(two(40, r), no_channel_two) << r;
  page_up();
  EXPECT_EQ(monitor_settings.first_line[0], 0);
  EXPECT_EQ(marks(), std::string(5, '\xC4') + " PgDn ");
  EXPECT_EQ(settings_dirty, 0);
}

TEST_F(ChannelViewsTest, PageDownAt32ChannelsMovesNothingButRedraws) {
  emu::set_channels(32);
  test::fill_cells(channel_buffer, '#', 9);
  page_down();
  EXPECT_EQ(monitor_settings.first_line[0], 0);
  EXPECT_EQ(two(1, 3), "  1 ---------- ----------------------- ");
  EXPECT_EQ(row_text(screen(), 3, 1, 4), "  1 ");
}

TEST_F(ChannelViewsTest, PageUpFromTenGoesToZeroAndEachViewKeepsItsOwnFirstLine) {
  emu::set_channels(200);
  monitor_settings.first_line[0] = 10;
  monitor_settings.first_line[1] = 70;
  page_up();
  EXPECT_EQ(monitor_settings.first_line[0], 0);
  EXPECT_EQ(monitor_settings.first_line[1], 70);
  monitor_settings.view = 1;
  page_up();
  EXPECT_EQ(monitor_settings.first_line[1], 6);
  page_down();
  page_down();
  EXPECT_EQ(monitor_settings.first_line[1], 134);
  EXPECT_EQ(monitor_settings.first_line[0], 0);
}

TEST_F(ChannelViewsTest, AtHeight20APageHoldsTwoOrFourEntries) {
  emu::set_channels(5);
  monitor_settings.data_pane_height = 20;
  for (int16_t u = 0; u < 5; ++u) on_line(u, "U" + std::to_string(u), 1);
  redraw_monitor();
  EXPECT_EQ(two(1, 3).substr(0, 6), "  1 U0");
  EXPECT_EQ(two(40, 3).substr(0, 6), "  2 U1");
  page_down();
  EXPECT_EQ(monitor_settings.first_line[0], 2);
  EXPECT_EQ(marks(), " PgUp/PgDn ");
  monitor_settings.view = 1;
  monitor_settings.first_line[1] = 0;
  redraw_monitor();
  EXPECT_EQ(four(59, 3).substr(0, 6), "  4 U3");
  page_down();
  EXPECT_EQ(monitor_settings.first_line[1], 4);
  EXPECT_EQ(four(2, 3).substr(0, 6), "  5 U4");
}

TEST_F(ChannelViewsTest, RedrawCopiesThePaneAndPrintsTheTime) {
  on_line(0, "Sysop", 1);
  redraw_monitor();
  EXPECT_EQ(row_text(screen(), 3, 1, 78), row_text(channel_buffer, 3, 1, 78));
  EXPECT_EQ(row_text(screen(), 24, 1, 10), std::string(" ") + time_text(now()) + " ");
  EXPECT_TRUE(test::row_attribute(screen(), 24, 1, 10, 63));
}

TEST_F(ChannelViewsTest, View2IsDrawnOnceAsFourColumnsWithLineNumbers) {
  monitor_settings.view = 2;
  monitor_settings.channel_numbers = 1;
  on_line(0, "Sysop", 1, 0x2A);
  redraw_monitor();
  EXPECT_EQ(monitor_settings.view, 1);
  EXPECT_EQ(four(2, 3), "  1 Sysop          ");
  redraw_monitor();
  EXPECT_EQ(four(2, 3), " 2A Sysop          ");
}

TEST_F(ChannelViewsTest, DamagedViewIsSafeForPagingBeforeTheRedraw) {
  emu::set_channels(100);
  monitor_settings.view = -7;
  draw_pager_marks();
  EXPECT_EQ(marks(), std::string(5, '\xC4') + " PgDn ");
  page_down();
  EXPECT_EQ(monitor_settings.first_line[1], 64);
  EXPECT_EQ(monitor_settings.view, 1);
}

TEST_F(ChannelViewsTest, DamagedFirstLinesShowNoChannelEntriesAndNeverLeaveTheTable) {
  emu::set_channels(16);
  for (int16_t u = 0; u < 16; ++u) on_line(u, "U" + std::to_string(u), 1);
  const int16_t firsts[] = {-1, -31, -32768, 15, 16, 32767, 32700};
  for (int16_t first : firsts) {
    for (int16_t view = 0; view < 2; ++view) {
      monitor_settings.view = view;
      monitor_settings.first_line[view] = first;
      monitor_settings.channel_numbers = 1;
      redraw_monitor();
      draw_pager_marks();
      page_down();
      page_up();
      page_up();
      EXPECT_GE(monitor_settings.first_line[view], 0) << first;
    }
  }
  monitor_settings.view = 0;
  monitor_settings.channel_numbers = 0;
  monitor_settings.first_line[0] = -1;
  redraw_monitor();
  EXPECT_EQ(two(1, 3), no_channel_two);
  EXPECT_EQ(two(1, 4).substr(0, 6), "  1 U0");
  monitor_settings.first_line[0] = 15;
  redraw_monitor();
  EXPECT_EQ(two(1, 3).substr(0, 7), " 16 U15");
  EXPECT_EQ(two(1, 4), no_channel_two);
  draw_pager_marks();
  EXPECT_EQ(marks(), std::string(5, '\xC4') + " PgUp ");
}

TEST_F(ChannelViewsTest, PagingNeverOverflowsTheFirstLineWord) {
  emu::set_channels(256);
  monitor_settings.first_line[0] = -32768;
  page_up();
  EXPECT_EQ(monitor_settings.first_line[0], 0);
  monitor_settings.first_line[0] = -32768;
  page_down();
  EXPECT_EQ(monitor_settings.first_line[0], -32736);
  monitor_settings.first_line[0] = 32767;
  page_down();
  EXPECT_EQ(monitor_settings.first_line[0], 32767);
  page_up();
  EXPECT_EQ(monitor_settings.first_line[0], 32735);
}

// --- Teleconference detail ----------------------------------------------------------

class TeleDetailTest : public ChannelViewsTest {
 protected:
  void SetUp() override {
    ChannelViewsTest::SetUp();
    copy_text(teleconference_name, "Teleconference", sizeof teleconference_name);
    monitor_settings.alternate_tc = 1;
    on_line(1, "Friend", 1);
  }
  // The activity text shown for user 0 in the teleconference (state 2).
  std::string activity(int16_t substate, uint16_t tele_channel) {
    on_line(0, "Sysop", 2, 0, 0x4E, 2, substate);
    emu::set_tele_channel(0, tele_channel);
    draw_two_column_view(0);
    std::string entry = two(1, 3);
    EXPECT_EQ(entry.substr(0, 15), "  1 Sysop      ");
    std::string text = entry.substr(15, 23);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
};

TEST_F(TeleDetailTest, SubstatesNameWhatTheUserDoes) {
  EXPECT_EQ(activity(2, 0), "Tele (Chatting)");
  EXPECT_EQ(activity(3, 0), "Tele (Linking)");
  EXPECT_EQ(activity(10, 0), "Tele (Editing)");
}

TEST_F(TeleDetailTest, ChannelNumbersPickChannelForumOrUser) {
  emu::set_tele_channel_name(0, "Main");
  emu::set_tele_channel_name(4999, "Lobby");
  emu::set_forum_name(0, "General");
  emu::set_forum_name(4999, "Last");
  EXPECT_EQ(activity(0, 0), "Tele (ch: Main)");
  EXPECT_EQ(activity(1, 4999), "Tele (ch: Lobby)");
  EXPECT_EQ(activity(0, 5000), "Tele (ch: General)");
  EXPECT_EQ(activity(0, 9999), "Tele (ch: Last)");
  EXPECT_EQ(activity(0, 10000), "Tele (ch: Sysop's)");
  EXPECT_EQ(activity(0, 10001), "Tele (ch: Friend's)");
  EXPECT_EQ(activity(0, 65535), "Tele (ch: 's)");
}

TEST_F(TeleDetailTest, TheChannelTextIsCutTo15Characters) {
  emu::set_tele_channel_name(7, "ABCDEFGHIJKL");
  EXPECT_EQ(activity(0, 7), "Tele (ch: ABCDEFGHIJ");
  emu::set_forum_name(12, "A very long forum name indeed");
  EXPECT_EQ(activity(0, 5012), "Tele (ch: A very lon");
}

TEST_F(TeleDetailTest, WithoutTheOptionOrTheNameTheModuleDescriptionShows) {
  monitor_settings.alternate_tc = 0;
  EXPECT_EQ(activity(2, 0), "Teleconference");
  monitor_settings.alternate_tc = 1;
  teleconference_name[0] = '\0';
  EXPECT_EQ(activity(2, 0), "Teleconference");
  copy_text(teleconference_name, "Teleconference", sizeof teleconference_name);
  on_line(0, "Sysop", 3, 0, 0x4E, 2, 2);  // in the forums: no detail
  draw_two_column_view(0);
  EXPECT_EQ(two(1, 3), "  1 Sysop      Forums                  ");
}

TEST_F(TeleDetailTest, AUserTheTeleArrayDoesNotHoldShowsTheModuleDescription) {
  const uint16_t count = tele_users->count;
  tele_users->count = 0;
  EXPECT_EQ(activity(0, 4999), "Teleconference");
  tele_users->count = count;
  EXPECT_EQ(activity(0, 10000), "Tele (ch: Sysop's)");
}

TEST_F(TeleDetailTest, TheFourColumnViewShowsNoDetail) {
  on_line(0, "Sysop", 2, 0, 0x4E, 2, 2);
  draw_four_column_view(0);
  EXPECT_EQ(four(2, 3), "  1 Sysop          ");
}

}  // namespace
