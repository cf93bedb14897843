// The emulated console: registered screens and their images, the host's main
// screen, hot keys, key routing, refreshes on the host clock, and bounded
// console printing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "emulator/console_control.h"
#include "emulator/control.h"
#include "emulator/serial_control.h"
#include "host/majorbbs.h"
#include "tests/support/cell_readers.h"
#include "tests/support/fixture.h"

namespace {

// The console callbacks take no context argument, so what they observe is kept in globals.
int activations = 0;
int refreshes = 0;
std::vector<int16_t> keys_seen;

void on_activate() { ++activations; }
void on_refresh() { ++refreshes; }
int16_t on_key(int16_t key) {
  keys_seen.push_back(key);
  return 0;
}

class ConsoleTest : public test::HostFixture {
 protected:
  void SetUp() override {
    test::HostFixture::SetUp();
    record.image_file = "TEST.BIN";
    record.buffer_size = screen_bytes;
    record.hot_key = key_alt_v;
    record.activate = on_activate;
    record.key = on_key;
    record.refresh = on_refresh;
  }
  host_screen record = {};
};

TEST_F(ConsoleTest, TheImageFileIsTheScreensStartingContent) {
  std::string image(screen_bytes, '\0');
  for (int i = 0; i < screen_bytes; ++i) image[i] = static_cast<char>(i * 7);
  test::write_file("TEST.BIN", image);
  const int16_t handle = register_console_screen(&record);
  EXPECT_GE(handle, 1);
  EXPECT_EQ(0, std::memcmp(console_screen_cells(handle), image.data(), screen_bytes));
}

TEST_F(ConsoleTest, AMissingOrShortImageGivesBlankCells) {
  const int16_t blank = register_console_screen(&record);
  for (int i = 0; i < screen_bytes; i += 2) {
    ASSERT_EQ(console_screen_cells(blank)[i], ' ');
    ASSERT_EQ(console_screen_cells(blank)[i + 1], 7);
  }
  test::write_file("TEST.BIN", "AB");
  const int16_t part = register_console_screen(&record);
  EXPECT_NE(part, blank);
  EXPECT_EQ(console_screen_cells(part)[0], 'A');
  EXPECT_EQ(console_screen_cells(part)[2], ' ');
  EXPECT_EQ(console_screen_cells(0), nullptr);
  EXPECT_EQ(console_screen_cells(99), nullptr);
  EXPECT_EQ(console_screen_cells(-1), nullptr);
}

TEST_F(ConsoleTest, TheMainScreenShowsTheTitleAndLatestAuditEntries) {
  EXPECT_EQ(emu::active_screen(), emu::main_screen);
  audit("QD: Vantor: Installed!", "QD: Vantor: Press ALT-V to activate.");
  const uint8_t* cells = emu::active_screen_cells();
  EXPECT_NE(test::row_text(cells, 0).find("BBS host"), std::string::npos);
  bool found = false;
  for (int r = 1; r < screen_rows; ++r) {
    const std::string row = test::row_text(cells, r);
    if (row.find("QD: Vantor: Installed!") != std::string::npos &&
        row.find("QD: Vantor: Press ALT-V") != std::string::npos) {
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(ConsoleTest, HotKeyBringsTheScreenUpAndKeysGoToIt) {
  const int16_t handle = register_console_screen(&record);
  emu::press_key('x');
  emu::press_key(0x2F01);
  EXPECT_EQ(emu::active_screen(), emu::main_screen);
  EXPECT_TRUE(keys_seen.empty());
  emu::press_key(key_alt_v);
  EXPECT_EQ(emu::active_screen(), handle);
  EXPECT_EQ(activations, 1);
  EXPECT_EQ(emu::active_screen_cells(), console_screen_cells(handle));
  emu::press_key(key_alt_v);
  emu::press_key(27);
  EXPECT_EQ(keys_seen, (std::vector<int16_t>{key_alt_v, 27}));
  leave_console_screen(handle + 1);
  EXPECT_EQ(emu::active_screen(), handle);
  leave_console_screen(handle);
  EXPECT_EQ(emu::active_screen(), emu::main_screen);
  EXPECT_EQ(activations, 1);
}

// On a console larger than 80x25 a module's screen keeps its 80x25 cells at
// the top left, the rest blank; sizes outside 80x25 to 255x100 are bounded.
TEST_F(ConsoleTest, AModulesScreenSitsAtTheTopLeftOfALargerConsole) {
  std::string image(screen_bytes, '\0');
  for (int i = 0; i < screen_bytes; ++i) image[i] = static_cast<char>('A' + i / 2 % 26);
  test::write_file("TEST.BIN", image);
  register_console_screen(&record);
  emu::press_key(key_alt_v);
  const struct {
    int columns, rows;
    emu::console_size taken;
  } sizes[] = {
      {132, 50, {132, 50}}, {40, 10, {80, 25}}, {300, 200, {255, 100}}, {81, 26, {81, 26}}};
  for (const auto& s : sizes) {
    emu::set_console_size(s.columns, s.rows);
    const emu::console_size size = emu::console_size_now();
    ASSERT_EQ(size, s.taken) << s.columns << "x" << s.rows;
    const uint8_t* cells = emu::active_screen_cells();
    for (int row = 0; row < size.rows; ++row) {
      for (int column = 0; column < size.columns; ++column) {
        const uint8_t* cell = cells + row * size.row_bytes() + column * cell_bytes;
        const bool inside = row < screen_rows && column < screen_columns;
        const uint8_t* expected =
            reinterpret_cast<const uint8_t*>(image.data()) + row * screen_row_bytes + column * 2;
        ASSERT_EQ(cell[0], inside ? expected[0] : ' ')
            << size.columns << "x" << size.rows << " at " << column << "," << row;
        ASSERT_EQ(cell[1], inside ? expected[1] : 7);
      }
    }
  }
}

TEST_F(ConsoleTest, TheActiveScreenIsRefreshedAboutOnceASecondOnTheHostClock) {
  register_console_screen(&record);
  emu::poll();
  emu::advance_ms(5000);
  emu::poll();
  EXPECT_EQ(refreshes, 0);  // the main screen is on the console
  emu::press_key(key_alt_v);
  emu::poll();
  emu::advance_ms(999);
  emu::poll();
  EXPECT_EQ(refreshes, 0);
  emu::advance_ms(1);
  emu::poll();
  EXPECT_EQ(refreshes, 1);
  emu::poll();
  EXPECT_EQ(refreshes, 1);
  emu::advance_ms(1000);
  emu::poll();
  EXPECT_EQ(refreshes, 2);
}

TEST_F(ConsoleTest, RepaintAndHideCursorAreCounted) {
  // The counts are compared as differences, so console work done during set-up does not matter.
  const int repaints = emu::repaint_count(), hides = emu::hide_cursor_count();
  console_repaint();
  console_repaint();
  console_hide_cursor();
  EXPECT_EQ(emu::repaint_count(), repaints + 2);
  EXPECT_EQ(emu::hide_cursor_count(), hides + 1);
}

TEST_F(ConsoleTest, PrintingNeverLeavesTheAimedWindow) {
  std::vector<uint8_t> memory(screen_bytes + 2 * 4096, 0xAA);
  uint8_t* cells = memory.data() + 4096;
  std::memset(cells, 0, screen_bytes);
  aim_console(cells, 10, 5, 20, 6, 0);
  console_attribute(0x1234);
  console_cursor(18, 5);
  console_printf("ABCDEFG");
  EXPECT_EQ(cells[5 * screen_row_bytes + 18 * cell_bytes], 'A');
  EXPECT_EQ(cells[5 * screen_row_bytes + 18 * cell_bytes + 1], 0x34);
  EXPECT_EQ(cells[5 * screen_row_bytes + 20 * cell_bytes], 'C');
  EXPECT_EQ(cells[5 * screen_row_bytes + 21 * cell_bytes], 0);
  EXPECT_EQ(cells[6 * screen_row_bytes + 10 * cell_bytes], 0);
  console_cursor(10, 6);
  console_printf("wx\ry\nz");  // a carriage return goes back to the window's left
  EXPECT_EQ(cells[6 * screen_row_bytes + 10 * cell_bytes], 'y');
  EXPECT_EQ(cells[6 * screen_row_bytes + 11 * cell_bytes], 'x');
  EXPECT_EQ(cells[7 * screen_row_bytes + 10 * cell_bytes], 0);  // below the window
  const int16_t places[][2] = {{-1, 5}, {0, 0}, {79, 24}, {32767, 32767}, {-32768, -32768}};
  for (const auto& p : places) {
    console_cursor(p[0], p[1]);
    console_printf("%5000s", "long");
  }
  aim_console(cells, -50, -50, 500, 500, 0);  // clamped to the screen
  console_cursor(79, 24);
  console_printf("QR");
  EXPECT_EQ(cells[3998], 'Q');
  for (int i = 0; i < 4096; ++i) {
    ASSERT_EQ(memory[i], 0xAA);
    ASSERT_EQ(memory[4096 + screen_bytes + i], 0xAA);
  }
  aim_console(nullptr, 0, 0, 79, 24, 0);
  console_printf("nowhere");
}

// Whatever changes what the console shows says so, and nothing else does:
// the front ends look at the screen only then.
TEST_F(ConsoleTest, EveryChangeOfWhatTheScreenShowsIsAnnounced) {
  const int16_t handle = register_console_screen(&record);
  struct change {
    const char* what;
    std::function<void()> act;
  };
  const change changes[] = {
      {"an audit entry", [] { audit("Summary", "detail"); }},
      {"a host message", [] { emu::host_message("a message"); }},
      {"where callers connect", [] { emu::set_call_in("telnet 127.0.0.1:1", true); }},
      {"the SSH fingerprint", [] { emu::set_ssh_fingerprint("SHA256:x"); }},
      {"the key line's note", [] { emu::set_main_screen_status("1 attached"); }},
      {"a caller on a channel", [] { emu::set_user(1, {}); }},
      {"a caller's call ending",
       [] {
         const int16_t user = emu::attach_caller(true);
         emu::poll();
         const uint64_t on = emu::screen_generation();
         emu::drop_carrier(user);
         emu::poll();
         EXPECT_NE(emu::screen_generation(), on) << "the call's end";
       }},
      {"a timer that ran",
       [] {
         call_after(1, [] {});
         emu::advance_seconds(1);
       }},
      {"a key", [] { emu::press_key(key_alt_v); }},  // brings the screen up
      {"the module taking its screen's cells", [&] { console_screen_cells(handle); }},
      {"console printing",
       [&] {
         aim_console(console_screen_cells(handle), 0, 0, 79, 24, 0);
         console_printf("x");
       }},
      {"the refresh a second on",
       [] {
         emu::advance_ms(1000);
         emu::poll();
       }},
      {"the screen left", [&] { leave_console_screen(handle); }},
  };
  for (const change& c : changes) {
    const uint64_t before = emu::screen_generation();
    c.act();
    EXPECT_NE(emu::screen_generation(), before) << c.what;
  }
  // An idle host's turns and clock announce nothing.
  const uint64_t idle = emu::screen_generation();
  for (int i = 0; i < 5; ++i) {
    emu::advance_ms(1000);
    emu::poll();
  }
  EXPECT_EQ(emu::screen_generation(), idle);
}

}  // namespace
