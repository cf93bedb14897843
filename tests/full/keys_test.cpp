// The monitor window's keys: the key table, the info boxes and their removal,
// growing and shrinking the data pane, the logging indicator, activation and
// refresh, on the emulated console.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <vector>

#include "common/monitor_state.h"
#include "tests/support/window_fixture.h"
#include "window/channel_views.h"
#include "window/info_screens.h"

namespace {

using test::attr_at;
using test::char_at;
using test::row_text;

using cells = std::vector<uint8_t>;

class KeysTest : public test::WindowFixture {
 protected:
  void SetUp() override {
    test::WindowFixture::SetUp();
    emu::user_setup u;
    u.class_word = class_on_line;
    u.state = 1;
    u.user_id = "Sysop";
    u.channel = 0x2A;
    emu::set_user(0, u);
    bring_up();
  }
  cells snapshot() { return cells(screen(), screen() + screen_bytes); }
  bool box_on_screen() {
    return char_at(screen(), 10, 5) == 0xC9 && char_at(screen(), 69, 20) == 0xBC &&
           attr_at(screen(), 10, 5) == 127;
  }
  int16_t press(uint16_t key) {
    const int16_t result = monitor_key(static_cast<int16_t>(key));
    return result;
  }
};

TEST_F(KeysTest, ActivationDrawsThePaneAndTime) {
  EXPECT_EQ(row_text(screen(), 3, 1, 39), "  1 Sysop      Main Menu               ");
  EXPECT_EQ(row_text(screen(), 24, 1, 10), std::string(" ") + time_text(now()) + " ");
}

struct key_case {
  uint16_t code;
  bool dirty;
  std::function<void(KeysTest*)> check;
};

void expect_help(KeysTest*) {
  EXPECT_EQ(box_shown, 1);
  EXPECT_EQ(row_text(console_screen_cells(screen_handle), 7, 11, 40),
            "                   Vantor Help");
}
void expect_configuration(KeysTest*) {
  EXPECT_EQ(box_shown, 1);
  EXPECT_EQ(row_text(console_screen_cells(screen_handle), 6, 30, 49), "Vantor Configuration");
}
void expect_version(KeysTest*) {
  EXPECT_EQ(box_shown, 1);
  EXPECT_EQ(row_text(console_screen_cells(screen_handle), 7, 34, 44), "Vantor v1.0");
}
void expect_channel_numbers(KeysTest*) {
  EXPECT_EQ(monitor_settings.channel_numbers, 1);
  EXPECT_EQ(row_text(console_screen_cells(screen_handle), 3, 1, 4), " 2A ");
}
void expect_logging(KeysTest*) {
  EXPECT_EQ(monitor_settings.log_to_disk, 1);
  EXPECT_EQ(row_text(console_screen_cells(screen_handle), 24, 31, 47), " Logging to Disk ");
}
void expect_four_columns(KeysTest*) {
  EXPECT_EQ(monitor_settings.view, 1);
  EXPECT_EQ(row_text(console_screen_cells(screen_handle), 3, 2, 20), "  1 Sysop          ");
}

TEST_F(KeysTest, EveryKeyOfTheTableAndCodesOutsideIt) {
  const key_case cases[] = {
      {key_escape, false, [](KeysTest*) { EXPECT_EQ(emu::active_screen(), emu::main_screen); }},
      {63, false, expect_help},
      {key_f1, false, expect_help},
      {67, false, expect_configuration},
      {99, false, expect_configuration},
      {72, true, expect_channel_numbers},
      {104, true, expect_channel_numbers},
      {76, true, expect_logging},
      {108, true, expect_logging},
      {key_alt_l, true, expect_logging},
      {84, true, expect_four_columns},
      {116, true, expect_four_columns},
      {86, false, expect_version},
      {118, false, expect_version},
      {key_up, true, [](KeysTest*) { EXPECT_EQ(monitor_settings.data_pane_height, 6); }},
      {key_down, true, [](KeysTest*) { EXPECT_EQ(monitor_settings.data_pane_height, 5); }},
      {key_page_up, false, [](KeysTest*) { EXPECT_EQ(monitor_settings.first_line[0], 0); }},
      {key_page_down, false, [](KeysTest*) { EXPECT_EQ(monitor_settings.first_line[0], 0); }},
  };
  for (const key_case& k : cases) {
    SCOPED_TRACE(testing::Message() << "key " << std::hex << k.code);
    const settings_words saved = monitor_settings;
    settings_dirty = 0;
    const int repaints = emu::repaint_count();
    EXPECT_EQ(press(k.code), 0);
    EXPECT_EQ(settings_dirty, k.dirty ? 1 : 0);
    EXPECT_EQ(emu::repaint_count(), repaints + 1);
    k.check(this);
    // Back to the starting state for the next key.
    if (box_shown) press(27);
    monitor_settings = saved;
    if (emu::active_screen() != screen_handle) bring_up();
    redraw_monitor();
  }
}

TEST_F(KeysTest, CodesOutsideTheTableChangeNothingButAskForARepaint) {
  const uint16_t outside[] = {0, 65, key_alt_v, 0x2F76, key_up | 'H', 0x4801, 0xFFFF, 0x1B00, 13};
  for (uint16_t code : outside) {
    const cells before = snapshot();
    const settings_words saved = monitor_settings;
    const int repaints = emu::repaint_count();
    EXPECT_EQ(press(code), 0);
    EXPECT_EQ(snapshot(), before) << code;
    EXPECT_EQ(0, std::memcmp(&saved, &monitor_settings, sizeof saved)) << code;
    EXPECT_EQ(settings_dirty, 0);
    EXPECT_EQ(emu::repaint_count(), repaints + 1);
    EXPECT_EQ(emu::active_screen(), screen_handle);
  }
}

TEST_F(KeysTest, AnyKeyRemovesTheBoxAndIsNotActedOn) {
  const uint16_t keys[] = {key_escape, 'V', 'L', 'H', 'T', key_up, key_down, key_page_down, 'x', 0};
  for (uint16_t key : keys) {
    copy_data_pane();
    const cells before = snapshot();
    press('?');
    ASSERT_TRUE(box_on_screen());
    const settings_words saved = monitor_settings;
    const int repaints = emu::repaint_count();
    settings_dirty = 0;
    EXPECT_EQ(press(key), 0);
    EXPECT_EQ(box_shown, 0) << key;
    EXPECT_EQ(snapshot(), before) << key;
    EXPECT_EQ(0, std::memcmp(&saved, &monitor_settings, sizeof saved)) << key;
    EXPECT_EQ(settings_dirty, 0) << key;
    EXPECT_EQ(emu::repaint_count(), repaints) << key;
    EXPECT_EQ(emu::active_screen(), screen_handle) << key;
  }
}

TEST_F(KeysTest, EscWithABoxUpStaysAndASecondEscLeaves) {
  press('c');
  press(27);
  EXPECT_EQ(emu::active_screen(), screen_handle);
  press(27);
  EXPECT_EQ(emu::active_screen(), emu::main_screen);
}

TEST_F(KeysTest, VWithTheHelpBoxUpOnlyRemovesItThenShowsTheVersion) {
  press('?');
  press('V');
  EXPECT_EQ(box_shown, 0);
  EXPECT_FALSE(box_on_screen());
  press('V');
  EXPECT_TRUE(box_on_screen());
  EXPECT_EQ(row_text(screen(), 7, 34, 44), "Vantor v1.0");
}

TEST_F(KeysTest, TheBoxFrameAndInterior) {
  draw_info_box();
  EXPECT_EQ(box_shown, 1);
  EXPECT_EQ(row_text(screen(), 5, 10, 69), "\xC9" + std::string(58, '\xCD') + "\xBB");
  for (int r = 6; r <= 19; ++r) {
    EXPECT_EQ(row_text(screen(), r, 10, 69), "\xBA" + std::string(58, ' ') + "\xBA") << r;
  }
  EXPECT_EQ(row_text(screen(), 20, 10, 69), "\xC8" + std::string(58, '\xCD') + "\xBC");
  for (int r = 5; r <= 20; ++r) EXPECT_TRUE(test::row_attribute(screen(), r, 10, 69, 127));
}

TEST_F(KeysTest, HelpScreenLines) {
  press(key_f1);
  const char* lines[] = {" ",
                         "                   Vantor Help",
                         " ",
                         " ",
                         " C - View current configuration.",
                         " H - Toggle between channel numbers and line numbers.",
                         " L - Log monitor window to disk. NOTE: This may degrade",
                         "     system performance significantly on some systems.",
                         "     Use this option with care.",
                         " T - Toggle view between two and four columns.",
                         " V - Display version"};
  for (int i = 0; i < 11; ++i) {
    const std::string line = lines[i];
    EXPECT_EQ(row_text(screen(), 6 + i, 11, 10 + static_cast<int>(line.size())), line);
    EXPECT_TRUE(test::row_attribute(screen(), 6 + i, 11, 10 + static_cast<int>(line.size()), 112));
    EXPECT_EQ(row_text(screen(), 6 + i, 11 + static_cast<int>(line.size()), 68),
              std::string(58 - line.size(), ' '));
  }
  EXPECT_EQ(row_text(screen(), 19, 33, 45), "Press Any Key");
  EXPECT_TRUE(test::row_attribute(screen(), 19, 33, 45, 112));
  EXPECT_EQ(attr_at(screen(), 32, 19), 127);
}

// Every letter the help box lists (" X - ...") is a key the window acts on,
// in either case: the help cannot name a key the dispatcher has lost.
TEST_F(KeysTest, EveryKeyTheHelpListsActsInEitherCase) {
  press('?');
  std::string listed;
  for (int r = 6; r <= 18; ++r) {
    const std::string line = row_text(screen(), r, 11, 14);
    if (line[0] == ' ' && std::isupper(static_cast<unsigned char>(line[1])) &&
        line.substr(2) == " -")
      listed += line[1];
  }
  press(key_escape);
  ASSERT_EQ(listed, "CHLTV");
  for (const char letter : listed) {
    for (const char key : {letter, static_cast<char>(std::tolower(letter))}) {
      SCOPED_TRACE(testing::Message() << "key " << key);
      const cells before = snapshot();
      const settings_words saved = monitor_settings;
      press(static_cast<uint8_t>(key));
      EXPECT_TRUE(box_shown != 0 || std::memcmp(&saved, &monitor_settings, sizeof saved) != 0);
      EXPECT_NE(snapshot(), before);
      press(box_shown ? key_escape : static_cast<uint8_t>(key));  // a toggle goes back
    }
  }
}

TEST_F(KeysTest, VersionScreenLinesAreCentred) {
  press('v');
  EXPECT_EQ(char_at(screen(), 39, 6), ' ');
  EXPECT_EQ(attr_at(screen(), 39, 6), 112);
  EXPECT_EQ(attr_at(screen(), 38, 6), 127);
  EXPECT_EQ(row_text(screen(), 7, 34, 44), "Vantor v1.0");
  const std::string notice1 = "Copyright (c) 2026 Quadrel";
  const std::string notice2 = "A live monitor window of every channel for the sysop";
  const int c1 = (80 - static_cast<int>(notice1.size())) / 2;
  const int c2 = (80 - static_cast<int>(notice2.size())) / 2;
  EXPECT_EQ(row_text(screen(), 10, c1, c1 + static_cast<int>(notice1.size()) - 1), notice1);
  EXPECT_EQ(row_text(screen(), 11, c2, c2 + static_cast<int>(notice2.size()) - 1), notice2);
  EXPECT_EQ(row_text(screen(), 12, 11, 68), std::string(58, ' '));
  EXPECT_EQ(attr_at(screen(), 39, 12), 112);
  EXPECT_EQ(row_text(screen(), 19, 33, 45), "Press Any Key");
}

TEST_F(KeysTest, ConfigurationScreenShowsTheOptionsAsTheyStand) {
  monitor_settings.version_audit = 1;
  monitor_settings.alternate_tc = 0;
  press('C');
  EXPECT_EQ(row_text(screen(), 6, 30, 49), "Vantor Configuration");
  EXPECT_EQ(row_text(screen(), 13, 12, 19), "Level 4:");
  EXPECT_EQ(row_text(screen(), 15, 14, 33), "Version Audit:   YES");
  EXPECT_EQ(row_text(screen(), 16, 14, 33), "Alternate TC:    NO ");
  for (int r = 7; r <= 12; ++r) EXPECT_EQ(row_text(screen(), r, 11, 68), std::string(58, ' '));
  press(27);
  monitor_settings.version_audit = 0;
  monitor_settings.alternate_tc = 2;
  press('c');
  EXPECT_EQ(row_text(screen(), 15, 14, 33), "Version Audit:   NO ");
  EXPECT_EQ(row_text(screen(), 16, 14, 33), "Alternate TC:    YES");
  EXPECT_STREQ(yes_no_text(-1), "YES");
  EXPECT_STREQ(yes_no_text(0), "NO");
}

// Rows of the data buffer told apart by their first character.
void mark_data_rows() {
  for (int r = 0; r < screen_rows; ++r) {
    for (int c = 0; c < screen_columns; ++c) {
      data_buffer[r * screen_row_bytes + c * cell_bytes] = static_cast<uint8_t>('a' + r);
      data_buffer[r * screen_row_bytes + c * cell_bytes + 1] = 5;
    }
  }
}

TEST_F(KeysTest, FifteenUpKeysMoveTheHeaderRowFrom19To4) {
  mark_data_rows();
  const std::string header =
      "\xC7User-ID\xC4\xC4\xC4\xC2"
      "ch\xC2sts\xC2"
      "Data";
  for (int k = 1; k <= 15; ++k) {
    settings_dirty = 0;
    press(key_up);
    const int split = 19 - k;
    EXPECT_EQ(monitor_settings.data_pane_height, 5 + k);
    EXPECT_EQ(settings_dirty, 1);
    EXPECT_EQ(row_text(screen(), split, 0, 22), header) << k;
    const int old_split = split + 1;
    EXPECT_EQ(row_text(screen(), old_split), "\xBA" + std::string(78, 'a' + old_split) + "\xBA");
    EXPECT_EQ(attr_at(screen(), 0, old_split), 27);
    EXPECT_EQ(attr_at(screen(), 79, old_split), 27);
    EXPECT_EQ(row_text(screen(), 3, 1, 4), "  1 ");
  }
  const cells before = snapshot();
  settings_dirty = 0;
  press(key_up);
  EXPECT_EQ(monitor_settings.data_pane_height, 20);
  EXPECT_EQ(settings_dirty, 1);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(KeysTest, DownGivesTheOldHeaderRowToTheChannelPane) {
  for (int k = 0; k < 15; ++k) press(key_up);
  test::fill_cells(channel_buffer, 'c', 1);
  const int hides = emu::hide_cursor_count();
  for (int k = 1; k <= 15; ++k) {
    press(key_down);
    const int split = 4 + k;
    EXPECT_EQ(monitor_settings.data_pane_height, 20 - k);
    EXPECT_EQ(char_at(screen(), 0, split), 0xC7) << k;
    const std::string pane_row = row_text(screen(), split - 1);
    EXPECT_EQ(pane_row.front(), '\xBA') << k;
    EXPECT_EQ(pane_row.back(), '\xBA') << k;
    EXPECT_EQ(pane_row.substr(1, 78), row_text(channel_buffer, split - 1, 1, 78)) << k;
    EXPECT_NE(pane_row.substr(1, 78), std::string(78, 'c')) << k;
    EXPECT_EQ(emu::hide_cursor_count(), hides + k);
  }
  const cells before = snapshot();
  settings_dirty = 0;
  press(key_down);
  EXPECT_EQ(monitor_settings.data_pane_height, 5);
  EXPECT_EQ(settings_dirty, 1);
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(emu::hide_cursor_count(), hides + 15);
}

TEST_F(KeysTest, ShrinkingFillsTheOldHeaderRowWithBarsAndBlanksFirst) {
  press(key_up);  // header on row 18
  // Without back-buffer content for row 18's columns the bars stay around it.
  press(key_down);
  EXPECT_EQ(char_at(screen(), 0, 18), 0xBA);
  EXPECT_EQ(char_at(screen(), 79, 18), 0xBA);
  EXPECT_EQ(attr_at(screen(), 0, 18), 27);
  EXPECT_EQ(row_text(screen(), 19, 0, 7), "\xC7User-ID");
}

TEST_F(KeysTest, LTwiceShowsAndRemovesTheIndicator) {
  press('L');
  EXPECT_EQ(row_text(screen(), 24, 31, 47), " Logging to Disk ");
  EXPECT_TRUE(test::row_attribute(screen(), 24, 31, 47, 207));
  EXPECT_EQ(monitor_settings.log_to_disk, 1);
  const int hides = emu::hide_cursor_count();
  press('l');
  EXPECT_EQ(row_text(screen(), 24, 31, 47), std::string(17, '\xCD'));
  EXPECT_TRUE(test::row_attribute(screen(), 24, 31, 47, 27));
  EXPECT_EQ(row_text(screen(), 24, 30, 30), "\xCD");
  EXPECT_EQ(row_text(screen(), 24, 48, 48), "\xCD");
  EXPECT_EQ(monitor_settings.log_to_disk, 0);
  EXPECT_EQ(settings_dirty, 1);
  EXPECT_EQ(emu::hide_cursor_count(), hides);
}

TEST_F(KeysTest, TogglesFlipBitZeroOnly) {
  monitor_settings.channel_numbers = 6;
  monitor_settings.log_to_disk = 2;
  press('h');
  press(key_alt_l);
  EXPECT_EQ(monitor_settings.channel_numbers, 7);
  EXPECT_EQ(monitor_settings.log_to_disk, 3);
}

TEST_F(KeysTest, TRedrawsThePagerMarksAndHDoesNot) {
  emu::set_channels(33);
  press('t');  // four columns: 64 a page
  EXPECT_EQ(row_text(screen(), 19, 68, 78), std::string(11, '\xC4'));
  press('T');  // two columns: 32 a page, 33 channels
  EXPECT_EQ(row_text(screen(), 19, 68, 78), std::string(5, '\xC4') + " PgDn ");
  cell_printf(screen(), 68, 19, 7, "###########");
  press('H');
  EXPECT_EQ(row_text(screen(), 19, 68, 78), "###########");
}

TEST_F(KeysTest, PagingKeysLeaveSettingsDirtyAsItWas) {
  emu::set_channels(100);
  press(key_page_down);
  EXPECT_EQ(monitor_settings.first_line[0], 32);
  EXPECT_EQ(settings_dirty, 0);
  settings_dirty = 1;
  press(key_page_up);
  EXPECT_EQ(monitor_settings.first_line[0], 0);
  EXPECT_EQ(settings_dirty, 1);
}

TEST_F(KeysTest, RefreshAndActivationKeepTheBoxAndUpdateAroundIt) {
  press('?');
  const std::string box_row = row_text(screen(), 10, 10, 69);
  emu::user_setup u;
  u.class_word = class_logging_on;
  emu::set_user(0, u);
  emu::set_user(16 - 1, u);
  monitor_refresh();
  EXPECT_EQ(row_text(screen(), 10, 10, 69), box_row);
  EXPECT_EQ(row_text(screen(), 3, 1, 39), "  1 Logging On ----------------------- ");
  EXPECT_EQ(box_shown, 1);
  press(27);  // box goes, window stays
  press(27);  // window goes
  ASSERT_EQ(emu::active_screen(), emu::main_screen);
  box_shown = 1;  // left with a box up: it survives activation
  draw_info_box();
  bring_up();
  EXPECT_TRUE(box_on_screen());
}

TEST_F(KeysTest, TheHostRefreshesTheWindowAboutOnceASecond) {
  emu::user_setup u;
  u.class_word = class_signing_up;
  emu::set_user(0, u);
  emu::poll();
  EXPECT_EQ(row_text(screen(), 3, 1, 14), "  1 Sysop     ");
  emu::advance_ms(1000);
  emu::poll();
  EXPECT_EQ(row_text(screen(), 3, 1, 14), "  1 New Signup");
  EXPECT_EQ(row_text(screen(), 24, 1, 10), std::string(" ") + time_text(now()) + " ");
}

}  // namespace
