// The sysop watching a caller's screen (ALT-S) with real telnet and SSH
// callers on loopback: the console shows what pyte draws for the bytes the
// caller received, live and read-only, with the caller's size, and the
// screen goes with the call. No password a caller types ever reaches it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "emulator/caller_screens.h"
#include "emulator/charset/cp437.h"
#include "emulator/console_control.h"
#include "emulator/keys.h"
#include "emulator/ssh/ssh_server.h"
#include "tests/callers/ssh_callers_fixture.h"
#include "tests/support/cell_readers.h"
#include "tests/support/host_process_fixture.h"
#include "tests/support/memory_scan.h"
#include "tests/support/pyte_screen.h"
#include "tests/support/ssh_client.h"
#include "tests/support/wait.h"

namespace {

using test::pyte_step;

constexpr int caller_rows_shown = screen_rows - 1;  // under the status line
constexpr uint8_t outside_glyph = 0xB0;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// What the telnet caller received since it connected, the telnet commands
// taken out.
std::string received(const test::TelnetClient& c) {
  loopback::telnet_text text;
  text.take(c.raw().data(), c.raw().size());
  return text.text;
}

// The screen's letters row by row, each row's end joined to the next row's
// start, as a password wrapped across rows would read.
std::string screen_letters(const caller_screen::terminal& t) {
  std::string letters;
  for (int row = 0; row < t.rows(); ++row)
    for (int column = 0; column < t.columns(); ++column) {
      const char32_t letter = t.at(row, column).letter;
      letters += letter < 0x80 ? static_cast<char>(letter) : '?';
    }
  return letters;
}

class SpyScreen : public test::SshCallersFixture {
 protected:
  std::string status_row() { return screen_row(emu::console_size_now().rows - 1); }
  void watch(const std::string& channel) {
    press("ALT-S");
    type(channel);
    press("ENTER");
  }

  std::unique_ptr<test::SshClient> ssh_call(const std::vector<std::string>& options = {}) {
    auto c = std::make_unique<test::SshClient>(emu::ssh_port(), dir + "/SSHHOST.PUB", options,
                                               dir + "/bridge.err");
    EXPECT_TRUE(c->started());
    return c;
  }
  // Types a line once `prompt` has shown, keeping the text: the whole of
  // what the caller received is held against pyte.
  bool reply(test::CallerClient& c, const std::string& prompt, const std::string& line) {
    return wait_for(c, prompt) && c.send_line(line);
  }
  bool sign_up_keeping_text(test::CallerClient& c, const std::string& id) {
    return reply(c, "User-ID (or NEW): ", "NEW") && reply(c, "Choose a user-ID", id) &&
           reply(c, "Choose a password", "pass-" + id) &&
           reply(c, "Type it again: ", "pass-" + id) && wait_for(c, "Your choice: ");
  }
  // Turns until the host has sent the channel everything and the client
  // read it.
  void settle(test::CallerClient& c, int16_t user) {
    ASSERT_TRUE(
        test::run_until(test::host_turn, {&c}, [&] { return emu::output_pending(user) == 0; }));
    turns(20, {&c});
  }

  // The console's caller rows hold pyte's letters for the same bytes: the
  // caller's screen from its left, its rows from the top or, when more
  // than fit, the rows that end with the cursor's; the outside shaded.
  void expect_console_as_pyte(const test::pyte_screen& p) {
    ASSERT_EQ(p.error, "");
    const emu::console_size size = emu::console_size_now();
    const int rows = size.rows - 1;  // under the status line
    const int first = std::clamp(p.cursor_row - (rows - 1), 0, std::max(0, p.rows - rows));
    const uint8_t* cells = emu::active_screen_cells();
    int wrong = 0;
    for (int row = 0; row < rows; ++row)
      for (int column = 0; column < size.columns; ++column) {
        const bool inside = first + row < p.rows && column < p.columns;
        const char32_t expected =
            inside ? p.at(first + row, column).letter : charset::cp437_code_point(outside_glyph);
        const char32_t shown =
            charset::cp437_code_point(cells[row * size.row_bytes() + column * cell_bytes]);
        if (shown != (expected == 0 ? U' ' : expected) && wrong++ < 5)
          ADD_FAILURE() << "row " << row << " column " << column << ": "
                        << static_cast<unsigned long>(shown) << " against pyte's "
                        << static_cast<unsigned long>(expected) << "\n"
                        << screen();
      }
  }
};

TEST_F(SpyScreen, ShowsATelnetCallersScreenLiveAsPyteDrawsIt) {
  auto tess = connect();
  ASSERT_TRUE(sign_up_keeping_text(*tess, "Tess"));
  settle(*tess, 0);
  watch("0");
  EXPECT_TRUE(has(status_row(), " Channel 00 (Tess), 80x25 (rows ")) << screen();
  EXPECT_TRUE(has(status_row(), " shown); Esc goes back")) << screen();
  expect_console_as_pyte(test::pyte_draws(80, 25, {{pyte_step::cp437, received(*tess)}}, dir));

  // Live: what reaches the caller next is on the console, and the consoles
  // watching it get a frame for it.
  std::string last_frame;
  emu::add_screen_watcher({[] { return true; },
                           [&](const uint8_t* cells) {
                             last_frame.assign(reinterpret_cast<const char*>(cells), screen_bytes);
                           }});
  turns(5, {tess.get()});
  emu::send_text(0, "\x1b[2J\x1b[5;20H\x1b[1;33mA word from the host\x1b[0m");
  settle(*tess, 0);
  emu::advance_ms(emu::frame_interval_ms);
  turns(5, {tess.get()});
  ASSERT_TRUE(has(received(*tess), "A word from the host"));
  EXPECT_TRUE(has(test::row_text(reinterpret_cast<const uint8_t*>(last_frame.data()), 4),
                  "                   A word from the host"))
      << screen();
  EXPECT_EQ(test::attr_at(emu::active_screen_cells(), 19, 4), 0x0E) << "bold yellow on black";
  expect_console_as_pyte(test::pyte_draws(80, 25, {{pyte_step::cp437, received(*tess)}}, dir));
}

// A caller's window larger than the console, told after the host's first
// words, as telnet's NAWS comes: the console shows the rows ending with the
// cursor's and says which; a console as large shows it whole.
TEST_F(SpyScreen, AWindowLargerThanTheConsoleShowsTheRowsEndingWithTheCursor) {
  auto ivan = connect();
  ASSERT_TRUE(wait_for(*ivan, "User-ID (or NEW): "));
  settle(*ivan, 0);
  const std::string before = received(*ivan);
  static const char naws[] = "\xFF\xFB\x1F\xFF\xFA\x1F\x00\x84\x00\x32\xFF\xF0";  // 132 x 50
  ivan->send(std::string(naws, sizeof naws - 1));
  ASSERT_TRUE(
      test::run_until(test::host_turn, {ivan.get()}, [] { return emu::window_columns(0) == 132; }));
  ivan->send_line("NEW");
  for (int i = 0; i < 30; ++i) {  // user-IDs the host refuses, to fill the rows
    ASSERT_TRUE(wait_for(*ivan, "Choose a user-ID"));
    ivan->clear_text();
    ivan->send_line("NEW");
  }
  settle(*ivan, 0);
  watch("0");
  const test::pyte_screen p =
      test::pyte_draws(80, 25,
                       {{pyte_step::cp437, before},
                        {pyte_step::resize, "", 132, 50},
                        {pyte_step::cp437, received(*ivan).substr(before.size())}},
                       dir);
  ASSERT_GE(p.cursor_row, caller_rows_shown) << "the rows filled past the console's";
  const int first = p.cursor_row - (caller_rows_shown - 1);
  EXPECT_TRUE(
      has(status_row(), "Channel 00 (logging on), 132x50 (rows " + std::to_string(first + 1) + "-" +
                            std::to_string(first + caller_rows_shown) + ", columns 1-80 shown)"))
      << screen();
  expect_console_as_pyte(p);

  // On a console one row taller than the caller's window, all of it.
  emu::set_console_size(132, 51);
  EXPECT_TRUE(has(status_row(), " Channel 00 (logging on), 132x50; Esc goes back")) << screen();
  expect_console_as_pyte(p);
}

// An SSH caller's pty size, then its window change, as the caller's screen
// and the status line have them.
TEST_F(SpyScreen, AnSshCallersPtySizeAndWindowChangeAreTheScreens) {
  auto ulf = ssh_call({"--columns", "60", "--rows", "20"});
  ASSERT_TRUE(sign_up_keeping_text(*ulf, "Ulf"));
  settle(*ulf, 0);
  const std::string before = ulf->text();
  watch("0");
  EXPECT_TRUE(has(status_row(), " Channel 00 (Ulf), 60x20; Esc goes back")) << screen();
  expect_console_as_pyte(test::pyte_draws(60, 20, {{pyte_step::cp437, before}}, dir));

  ulf->resize(70, 22);
  ASSERT_TRUE(
      test::run_until(test::host_turn, {ulf.get()}, [] { return emu::window_columns(0) == 70; }));
  ulf->send_line("T");
  ASSERT_TRUE(wait_for(*ulf, "You are in channel Main"));
  settle(*ulf, 0);
  EXPECT_TRUE(has(status_row(), " Channel 00 (Ulf), 70x22; Esc goes back")) << screen();
  expect_console_as_pyte(test::pyte_draws(60, 20,
                                          {{pyte_step::cp437, before},
                                           {pyte_step::resize, "", 70, 22},
                                           {pyte_step::cp437, ulf->text().substr(before.size())}},
                                          dir));
}

// A UTF-8 terminal and a code page 437 one, each typing its own letters
// at the menu, and the host's code page 437 output after: the echo is drawn
// in the caller's letters, the host's output as the host sent it to that
// caller, and the console shows the same letters for both.
TEST_F(SpyScreen, Utf8AndCodePage437CallersLettersAlike) {
  const struct {
    const char *name, *id;
    std::string typed;
    pyte_step::kind_t read_as;
  } callers[] = {{"UTF-8", "Tess",
                  "x Gr\xc3\xbc\xc3\x9f"
                  "e",
                  pyte_step::utf8},
                 {"code page 437", "Ivan",
                  "x Gr\x81\xe1"
                  "e",
                  pyte_step::cp437}};
  for (const auto& c : callers) {
    SCOPED_TRACE(c.name);
    auto caller = connect();
    ASSERT_TRUE(sign_up_keeping_text(*caller, c.id));
    caller->send_line(c.typed);
    ASSERT_TRUE(wait_for(*caller, "That is not a choice here."));
    emu::send_text(0, "\r\n\x82t\x82 \xc9\xcd\xbb\r\n");  // "été ╔═╗" in the host's letters
    settle(*caller, 0);
    watch("0");
    EXPECT_TRUE(
        shows("x Gr\x81\xe1"
              "e"))
        << screen();
    EXPECT_TRUE(shows("\x82t\x82 \xc9\xcd\xbb")) << screen();
    expect_console_as_pyte(test::pyte_draws(80, 25, {{c.read_as, received(*caller)}}, dir));
    press("ESC");
    caller->close();
    ASSERT_TRUE(
        test::run_until(test::host_turn, {}, [] { return emu::caller_screen_of(0) == nullptr; }));
  }
}

// The caller's screen is what the transport took for the caller: output
// the caller threw away with Ctrl-O before it was sent never reaches it.
// Driven as a transport drives a channel, taking the output by hand.
TEST_F(SpyScreen, OutputThrownAwayWithCtrlONeverReachesTheScreen) {
  const int16_t user = emu::attach_caller();
  ASSERT_GE(user, 0);
  char taken[4096];
  while (emu::take_output(user, taken, sizeof taken) > 0) {
  }
  emu::send_text(user, "sent before\r\n");
  ASSERT_GT(emu::take_output(user, taken, sizeof taken), 0u);
  emu::send_text(user, "thrown away\r\n");
  ASSERT_EQ(emu::receive_bytes(user, "\x0f", 1), 1u);
  emu::send_text(user, "sent after");
  while (emu::take_output(user, taken, sizeof taken) > 0) {
  }
  const std::string letters = screen_letters(*emu::caller_screen_of(user));
  EXPECT_TRUE(has(letters, "sent before")) << letters;
  EXPECT_TRUE(has(letters, "sent after")) << letters;
  EXPECT_FALSE(has(letters, "thrown away")) << letters;
}

// Read-only: no key but Esc does anything while the console shows the
// caller's screen, and the caller is sent nothing of it, not even that it
// is watched.
TEST_F(SpyScreen, EscGoesBackAndEveryOtherKeyIsIgnored) {
  auto tess = on_line("Tess");
  settle(*tess, 0);
  tess->clear_text();
  watch("0");
  const std::string shown = screen();
  for (const char* key : {"ALT-H", "ALT-X", "ALT-M", "ALT-V", "ENTER", "ALT-S"}) press(key);
  type("Y0hello\r");
  turns(20, {tess.get()});
  EXPECT_EQ(screen(), shown);
  EXPECT_EQ(emu::active_screen(), emu::main_screen);
  EXPECT_FALSE(emu::host_exit_requested());
  EXPECT_EQ(tess->text(), "");
  const std::string audit = test::read_file("AUDIT.LOG");
  EXPECT_TRUE(has(audit, "Sysop watched a caller's screen")) << audit;
  EXPECT_TRUE(has(audit, "channel 00 (Tess)")) << audit;

  press("ESC");
  EXPECT_TRUE(has(screen_row(0), "Channels in use: 1 of 8")) << screen();
  press("ALT-V");
  EXPECT_NE(emu::active_screen(), emu::main_screen) << "the main screen's keys work again";
}

// The screen is kept while the call lasts, for every channel in use, and
// freed with the call; a spy screen on it ends with a note.
TEST_F(SpyScreen, TheScreenGoesWithTheCallAndTheSpyScreenWithIt) {
  EXPECT_EQ(emu::caller_screens_open(), 0u);
  auto tess = on_line("Tess");
  auto waiting = connect();  // at the log-on prompt
  ASSERT_TRUE(wait_for(*waiting, "User-ID (or NEW): "));
  EXPECT_EQ(emu::caller_screens_open(), 2u);
  watch("0");
  tess->close();
  ASSERT_TRUE(test::run_until(test::host_turn, {waiting.get()},
                              [] { return emu::caller_screen_of(0) == nullptr; }));
  EXPECT_EQ(emu::caller_screens_open(), 1u);
  EXPECT_TRUE(has(screen(), "The caller on channel 00 has gone; the spy screen ended."))
      << screen();

  // The next caller on that channel is not watched unasked.
  auto next = connect();
  ASSERT_TRUE(wait_for(*next, "User-ID (or NEW): "));
  EXPECT_NE(emu::caller_screen_of(0), nullptr);
  EXPECT_TRUE(has(screen_row(0), "Channels in use: 2 of 8")) << screen();
}

// The host never echoes a password, so none reaches a caller's screen:
// typed at the log-on prompt line by line, typed ahead with its user-ID,
// typed wrong, and chosen at a sign-up, over telnet and SSH, while the
// sysop watches. The user-ID typed beside it is there: the echo is on the
// screen.
TEST_F(SpyScreen, NoPasswordEverReachesACallersScreen) {
  ASSERT_TRUE(emu::add_account("Pat", "Sesame-4711"));
  struct attempt {
    const char* name;
    bool ssh;
    std::vector<std::string> lines;  // typed one after another
    const char* passwords[2];
    const char* user_id;
  };
  const attempt attempts[] = {
      {"line by line", false, {"Pat", "Sesame-4711"}, {"Sesame-4711", nullptr}, "Pat"},
      {"typed ahead", false, {"Pat\r\nSesame-4711"}, {"Sesame-4711", nullptr}, "Pat"},
      {"wrong, then right",
       false,
       {"Pat", "Wrong-0815", "Sesame-4711"},
       {"Wrong-0815", "Sesame-4711"},
       "Pat"},
      {"sign-up",
       false,
       {"NEW", "Nora", "Mellon-2323", "Mellon-2323"},
       {"Mellon-2323", nullptr},
       "Nora"},
      {"over SSH", true, {"Pat", "Sesame-4711"}, {"Sesame-4711", nullptr}, "Pat"},
  };
  for (const attempt& a : attempts) {
    SCOPED_TRACE(a.name);
    std::unique_ptr<test::CallerClient> caller;
    if (a.ssh)
      caller = ssh_call();
    else
      caller = connect();
    ASSERT_TRUE(wait_for(*caller, "User-ID (or NEW): "));
    constexpr int16_t user = 0;  // each caller in turn on the first channel
    watch("0");
    ASSERT_TRUE(has(status_row(), " Channel 00 (logging on), 80x25")) << screen();
    for (const std::string& line : a.lines) {
      caller->send_line(line);
      turns(20, {caller.get()});
    }
    ASSERT_TRUE(wait_for(*caller, "Your choice: "));
    settle(*caller, user);
    const caller_screen::terminal* t = emu::caller_screen_of(user);
    ASSERT_NE(t, nullptr);
    const std::string letters = screen_letters(*t);
    EXPECT_TRUE(has(letters, a.user_id)) << letters;
    for (const char* password : a.passwords) {
      if (password == nullptr) continue;
      EXPECT_FALSE(has(caller->text(), password)) << "the caller was not sent it";
      EXPECT_FALSE(has(letters, password)) << letters;
      EXPECT_FALSE(has(screen(), password)) << screen();
      const std::string half = std::string(password).substr(0, 6);
      EXPECT_FALSE(has(letters, half)) << letters;
    }
    press("ESC");
    caller->send_line("G");  // the host's good-bye
    ASSERT_TRUE(test::run_until(test::host_turn, {caller.get()},
                                [] { return emu::caller_screen_of(0) == nullptr; }));
  }
}

// The program itself, its console headless: a telnet caller signs up, the
// sysop's ALT-S and channel come in on the console's input, and the
// snapshot of the console holds the caller's screen. Neither it nor any
// page of the host's memory holds the password the caller chose.
class SpyScreenOfTheProgram : public test::HostProcessFixture {};

TEST_F(SpyScreenOfTheProgram, TheHeadlessConsoleShowsTheCallersScreenAndNoPassword) {
  const std::string console_input = bbs + "/console.in";
  ASSERT_EQ(mkfifo(console_input.c_str(), 0600), 0);
  // Held open by the test, so the host reads no end of input meanwhile.
  const int keys = open(console_input.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(keys, 0);
  host = loopback::start_host("test_callers", bbs, {"--headless", "--exit-after", "120"},
                              console_input);
  ASSERT_NE(host.port, 0) << test::read_file(bbs + "/host.err");
  test::TelnetClient sue(static_cast<uint16_t>(host.port));
  const auto reply = [&](const std::string& prompt, const std::string& line) {
    return test::run_until([] {}, {&sue}, [&] { return has(sue.text(), prompt); }) &&
           sue.send_line(line);
  };
  const std::string password = "Parole-5150";
  ASSERT_TRUE(reply("User-ID (or NEW): ", "NEW"));
  ASSERT_TRUE(reply("Choose a user-ID", "Sue"));
  ASSERT_TRUE(reply("Choose a password", password));
  ASSERT_TRUE(reply("Type it again: ", password));
  ASSERT_TRUE(test::run_until([] {}, {&sue}, [&] { return has(sue.text(), "Your choice: "); }));

  const std::string commands = "ALT-S\n0\nENTER\nsnapshot spy.bin\n";
  ASSERT_EQ(write(keys, commands.data(), commands.size()), static_cast<ssize_t>(commands.size()));
  const std::string snapshot = bbs + "/spy.bin";
  ASSERT_TRUE(test::wait_until(test::deadline_in(), [&] {
    return test::read_file(snapshot).size() == size_t{screen_bytes};
  })) << test::read_file(bbs + "/host.err");
  const std::string cells = test::read_file(snapshot);
  const auto* shown = reinterpret_cast<const uint8_t*>(cells.data());
  std::string rows;
  for (int row = 0; row < screen_rows; ++row) rows += test::row_text(shown, row) + "\n";
  EXPECT_TRUE(has(test::row_text(shown, last_row), " Channel 00 (Sue), 80x25")) << rows;
  EXPECT_TRUE(has(rows, "Welcome, Sue!")) << rows;
  EXPECT_TRUE(has(rows, "Your choice: ")) << rows;
  EXPECT_FALSE(has(cells, password)) << rows;
  EXPECT_EQ(test::copies_in_process_memory(host.pid, password.data(), password.size()), 0);
  close(keys);
}

}  // namespace
