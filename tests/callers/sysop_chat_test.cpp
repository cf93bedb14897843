// The sysop's chat with a telnet caller, seen from both sides: what the
// caller reads, what the console's panes show, the monitor and its log
// seeing every caller line as before, the caller's module untouched, Esc
// and a hang-up ending it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator/console_control.h"
#include "emulator/keys.h"
#include "tests/callers/callers_fixture.h"
#include "tests/support/cell_readers.h"

namespace {

constexpr const char* joined = "*** The sysop has joined you ***";
constexpr const char* left = "\r\n*** The sysop has left you ***\r\n";

// The chat's rows: the caller's pane under its heading at the top, the
// sysop's under its heading from the middle, the line being typed, the
// status row.
constexpr int caller_first_row = 1;
constexpr int sysop_heading_row = screen_rows / 2;
constexpr int sysop_first_row = sysop_heading_row + 1;
constexpr int typing_row = screen_rows - 2;
constexpr int status_row = screen_rows - 1;

class SysopChat : public test::CallersFixture {
 protected:
  // Whether the row begins with `text`.
  ::testing::AssertionResult row_starts(int row, const std::string& text) {
    if (screen_row(row).rfind(text, 0) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "row " << row << " is not \"" << text << "...\":\n"
                                         << screen();
  }
  // The text of the monitor window's screen, which the module keeps drawing
  // while the console shows something else.
  std::string monitor() {
    const uint8_t* cells = console_screen_cells(1);
    std::string all;
    for (int r = 0; cells != nullptr && r < screen_rows; ++r)
      all += test::row_text(cells, r) + "\n";
    return all;
  }
  void press(uint16_t code) { emu::press_key(code); }
  void type(const std::string& text) {
    for (char c : text) press(static_cast<uint8_t>(c));
  }
  // ALT-C, the channel, Enter: the chat is on and the caller told so.
  void chat_with(test::CallerClient& caller, const std::string& channel) {
    press(key_alt_c);
    type(channel);
    press(key_enter);
    ASSERT_TRUE(wait_for(caller, joined)) << screen();
  }
  // A caller line, once the chat's pane shows it.
  void caller_says(test::CallerClient& caller, const std::string& line, const std::string& shown) {
    ASSERT_TRUE(caller.send_line(line));
    ASSERT_TRUE(test::run_until(test::host_turn, {&caller}, [&] { return shows(" " + shown); }))
        << screen();
  }
  std::string audit() { return test::read_file("AUDIT.LOG"); }
};

TEST_F(SysopChat, IsSeenFromBothSidesAndTheMonitorLogsEveryCallerLine) {
  auto tess = in_teleconference("Tess");
  auto ivan = in_teleconference("Ivan");
  chat_with(*tess, "0");
  EXPECT_EQ(emu::active_screen(), emu::main_screen);
  EXPECT_TRUE(row_starts(status_row, " Chat with channel 00 (Tess)  "));
  EXPECT_NE(screen_row(status_row).find("Esc ends the chat"), std::string::npos) << screen();

  // Tess's terminal speaks UTF-8: her "é" is code page 437's 0x82 on the console.
  const std::vector<std::string> typed = {"hello sysop", "caf\xc3\xa9 ou th\xc3\xa9?"};
  const std::vector<std::string> letters = {"hello sysop", "caf\x82 ou th\x82?"};
  caller_says(*tess, typed[0], letters[0]);
  caller_says(*tess, typed[1], letters[1]);
  EXPECT_EQ(screen_row(caller_first_row), " " + letters[0] + std::string(79 - 11, ' '));
  EXPECT_TRUE(row_starts(caller_first_row + 1, " " + letters[1] + " "));

  // The sysop's letters: "é" as the key decoder gives it (0x82), and as a
  // UTF-8 terminal's "é" that reads as ALT-I; "à" as 0x85.
  tess->clear_text();
  type("Caf\x82 d");
  press(key_alt_i);
  type("j\x85 servi");
  EXPECT_TRUE(row_starts(typing_row, " > Caf\x82 d\x82j\x85 servi_"));
  press(key_enter);
  type("second line");
  press(key_enter);
  ASSERT_TRUE(wait_for(*tess,
                       "Sysop: Caf\xc3\xa9 d\xc3\xa9j\xc3\xa0 servi\r\n"
                       "Sysop: second line\r\n"))
      << tess->text();
  EXPECT_TRUE(row_starts(sysop_first_row, " Caf\x82 d\x82j\x85 servi"));
  EXPECT_TRUE(row_starts(sysop_first_row + 1, " second line"));
  EXPECT_TRUE(row_starts(typing_row, " > _"));

  // Every caller line passed the host's input routine: the monitor shows
  // and logs each, and none reached the teleconference.
  turns();
  for (const std::string& line : letters) {
    EXPECT_EQ(logged_data(line), 1u) << test::read_file("QD_VN.LOG");
    EXPECT_NE(monitor().find(line), std::string::npos) << monitor();
  }
  EXPECT_EQ(ivan->text().find("hello sysop"), std::string::npos) << ivan->text();

  tess->clear_text();
  press(key_escape);
  ASSERT_TRUE(wait_for(*tess, left));
  EXPECT_TRUE(shows("The chat with channel 00 (Tess) ended: the sysop left.")) << screen();
  EXPECT_TRUE(shows("ALT-C chat")) << "the main screen is back:\n" << screen();
  EXPECT_NE(audit().find("Sysop began a chat"), std::string::npos) << audit();
  EXPECT_NE(audit().find("Sysop chat ended"), std::string::npos) << audit();
  EXPECT_NE(audit().find("channel 00 (Tess): the sysop left"), std::string::npos)
      << "how it ended: " << audit();

  // Tess is where she was: her next line is the teleconference's again.
  ivan->clear_text();
  ASSERT_TRUE(tess->send_line("back in the room"));
  ASSERT_TRUE(wait_for(*ivan, "Tess: back in the room"));
  EXPECT_EQ(logged_data("back in the room"), 1u);
}

struct terminal_case {
  const char* name;
  std::string first_line;  // typed in the chat: it tells how the terminal codes letters
  std::string first_shown;
  std::string sysop_line_read;  // the sysop's "Caf\x82 \x9c" as the caller's bytes
};

class SysopChatLetters : public SysopChat, public ::testing::WithParamInterface<terminal_case> {};

// The sysop's letters are code page 437: a UTF-8 caller reads them in UTF-8,
// a code page 437 caller as the code page's own bytes.
TEST_P(SysopChatLetters, ReachTheCallerInTheirTerminalsCode) {
  const terminal_case& c = GetParam();
  auto bob = on_line("Bob");
  chat_with(*bob, "00");
  caller_says(*bob, c.first_line, c.first_shown);
  bob->clear_text();
  type("Caf\x82 \x9c");
  press(key_enter);
  ASSERT_TRUE(wait_for(*bob, "Sysop: " + c.sysop_line_read + "\r\n")) << bob->raw();
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, SysopChatLetters,
    ::testing::Values(terminal_case{"Utf8", "na\xc3\xafve", "na\x8bve", "Caf\xc3\xa9 \xc2\xa3"},
                      terminal_case{"CodePage437", "na\x8bve", "na\x8bve", "Caf\x82 \x9c"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each pane shows its newest lines, oldest at the top; a caller's line wider
// than the pane goes on in the row below.
TEST_F(SysopChat, EachPaneScrollsToItsLatestLines) {
  auto tess = on_line("Tess");
  chat_with(*tess, "0");
  const int caller_rows = sysop_heading_row - caller_first_row;
  for (int i = 1; i <= caller_rows + 3; ++i)
    caller_says(*tess, "line " + std::to_string(i), "line " + std::to_string(i));
  EXPECT_TRUE(row_starts(caller_first_row, " line 4 "));
  EXPECT_TRUE(row_starts(sysop_heading_row - 1, " line 14 "));
  const std::string wide = std::string(78, 'a') + "bcd";
  caller_says(*tess, wide, "bcd");
  EXPECT_EQ(screen_row(sysop_heading_row - 2), " " + std::string(78, 'a') + " ") << screen();
  EXPECT_TRUE(row_starts(sysop_heading_row - 1, " bcd "));

  const int sysop_rows = typing_row - sysop_first_row;
  for (int i = 1; i <= sysop_rows + 2; ++i) {
    type("reply " + std::to_string(i));
    press(key_enter);
  }
  EXPECT_TRUE(row_starts(sysop_first_row, " reply 3 "));
  EXPECT_TRUE(row_starts(typing_row - 1, " reply 12 "));
  ASSERT_TRUE(wait_for(*tess, "Sysop: reply 12\r\n"));
}

// On a console larger than 80x25 the chat takes all of it: the caller's
// pane the upper half, the status row the last, lines as wide as the console.
TEST_F(SysopChat, FillsALargerConsole) {
  emu::set_console_size(132, 50);
  auto tess = on_line("Tess");
  chat_with(*tess, "0");
  const std::string wide = std::string(120, 'w') + "!";
  caller_says(*tess, wide, wide);
  EXPECT_EQ(screen_row(1), " " + wide + std::string(10, ' '));
  type("hi");
  press(key_enter);
  EXPECT_TRUE(row_starts(25, " You, the sysop"));
  EXPECT_TRUE(row_starts(26, " hi "));
  EXPECT_TRUE(row_starts(48, " > _"));
  const std::string status = screen_row(49);
  EXPECT_EQ(status.rfind(" Chat with channel 00 (Tess) ", 0), 0u) << status;
  EXPECT_EQ(status.substr(132 - 18), "Esc ends the chat ") << status;
}

// A line of the sysop's holds 70 characters, so that with its lead it fits
// the caller's 80 columns; the heading says when it is full, Backspace rubs
// out, and an empty line sends nothing.
TEST_F(SysopChat, TheSysopsLineHoldsSeventyCharactersAndSaysWhenFull) {
  auto tess = on_line("Tess");
  chat_with(*tess, "0");
  tess->clear_text();
  press(key_enter);
  const std::string seventy = std::string(69, 'x') + "y";
  type(seventy.substr(0, 69));
  EXPECT_EQ(screen_row(sysop_heading_row).find("full"), std::string::npos) << screen();
  type("yz!");
  EXPECT_NE(screen_row(sysop_heading_row).find("the line is full, 70 characters"),
            std::string::npos)
      << screen();
  press(key_backspace);
  type("y");
  press(key_enter);
  ASSERT_TRUE(wait_for(*tess, "Sysop: " + seventy + "\r\n")) << tess->text();
  EXPECT_EQ(tess->text().find("Sysop: "), tess->text().rfind("Sysop: "))
      << "the empty line sent nothing: " << tess->text();
  EXPECT_EQ(tess->text().find("z"), std::string::npos) << tess->text();
}

// A caller who hangs up ends the chat: the console is back on the main
// screen with a note, and the next caller on the channel is nobody's chat.
TEST_F(SysopChat, ACallerWhoHangsUpEndsIt) {
  auto tess = on_line("Tess");
  chat_with(*tess, "0");
  caller_says(*tess, "bye now", "bye now");
  tess->close();
  ASSERT_TRUE(test::run_until(test::host_turn, {}, [&] {
    return shows("The chat with channel 00 (Tess) ended: the caller hung up.");
  })) << screen();
  EXPECT_TRUE(shows("Latest audit-trail entries:")) << screen();
  EXPECT_NE(audit().find("channel 00 (Tess): the caller hung up"), std::string::npos) << audit();

  emu::advance_seconds(5);
  auto ivan = on_line("Ivan");  // takes channel 00
  ASSERT_TRUE(answer(*ivan, "Your choice: ", "W"));
  ASSERT_TRUE(wait_for(*ivan, "Who is on"));
  EXPECT_FALSE(shows("Chat with")) << screen();
}

// One chat at a time: while it is on every key is the chat's, ALT-C and
// the monitor's ALT-V too (as the letters a UTF-8 terminal sends them for).
TEST_F(SysopChat, IsOneAtATimeAndTakesEveryKey) {
  auto tess = on_line("Tess");
  auto ivan = on_line("Ivan");
  chat_with(*tess, "0");
  press(key_alt_c);
  type("1");
  press(key_enter);
  press(key_alt_v);
  turns(50, {ivan.get()});
  EXPECT_EQ(ivan->text().find(joined), std::string::npos) << ivan->text();
  EXPECT_EQ(emu::active_screen(), emu::main_screen);
  EXPECT_TRUE(row_starts(status_row, " Chat with channel 00 (Tess)  "));
  ASSERT_TRUE(wait_for(*tess, "1\r\n")) << "the sysop's line: " << tess->text();
  press(key_alt_v);
  EXPECT_EQ(emu::active_screen(), emu::main_screen);
}

// Only a caller on line: one still at the log-on prompts is not joined.
TEST_F(SysopChat, ACallerStillLoggingOnIsNotJoined) {
  auto caller = connect();
  ASSERT_TRUE(wait_for(*caller, "User-ID (or NEW): "));
  press(key_alt_c);
  type("0");
  press(key_enter);
  EXPECT_TRUE(shows("The caller on channel 0 is not logged on yet.")) << screen();
  EXPECT_TRUE(shows("ALT-C chat")) << screen();
  ASSERT_TRUE(caller->send_line("NEW"));
  ASSERT_TRUE(wait_for(*caller, "Choose a user-ID"));
  EXPECT_EQ(caller->text().find(joined), std::string::npos);
}

}  // namespace
