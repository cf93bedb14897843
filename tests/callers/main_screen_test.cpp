// The host's main screen with real telnet callers: who is on with their
// channel, user-ID, place, arrival and idle time; the sysop hanging up a
// channel, sending a line to one caller or to all, and warning of a
// shutdown, each as the callers see it and as the audit trail keeps it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "emulator/console_control.h"
#include "emulator/keys.h"
#include "tests/callers/callers_fixture.h"
#include "tests/support/cell_readers.h"

namespace {

class MainScreen : public test::CallersFixture {
 protected:
  // The question row, then the three rows of keys at the screen's foot.
  static constexpr int question_row = screen_rows - 4;
  static constexpr int first_key_row = screen_rows - 3;
  std::string key_rows() {
    return screen_row(first_key_row) + screen_row(first_key_row + 1) +
           screen_row(first_key_row + 2);
  }
  // The screen's row that holds `text`, or "".
  std::string row_with(const std::string& text) {
    for (int r = 0; r < screen_rows; ++r)
      if (screen_row(r).find(text) != std::string::npos) return screen_row(r);
    return "";
  }
  // An answer typed at the question on the screen, then Enter.
  void answer_with(const std::string& text) {
    type(text);
    press("ENTER");
  }
  std::string audit() { return test::read_file("AUDIT.LOG"); }
};

using test::clock_shown;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// On 80 columns the arrival's clock gives way to the time on line.
TEST_F(MainScreen, ShowsWhoIsOnWhereTheyAreHowLongOnLineAndHowLongTheyIdled) {
  EXPECT_TRUE(shows("Nobody is on.")) << screen();
  auto tess = on_line("Tess");
  emu::advance_seconds(60);
  auto ivan = in_teleconference("Ivan");
  auto third = connect();  // still at the log-on prompt
  ASSERT_TRUE(wait_for(*third, "User-ID (or NEW): "));
  emu::advance_seconds(90);
  ASSERT_TRUE(ivan->send_line("anyone here?"));
  ASSERT_TRUE(wait_for(*ivan, "anyone here?"));
  turns();

  EXPECT_TRUE(has(screen_row(0), "Channels in use: 3 of 8")) << screen();
  const std::string tess_row = row_with("Tess");
  EXPECT_TRUE(has(tess_row, "00  Tess ")) << screen();
  EXPECT_TRUE(has(tess_row, "Main Menu")) << tess_row;
  EXPECT_TRUE(has(tess_row, " telnet    127.0.0.1 ")) << tess_row;
  EXPECT_TRUE(has(tess_row, "    2:30     2:30 ")) << tess_row;  // and typed nothing since
  const std::string ivan_row = row_with("Ivan");
  EXPECT_TRUE(has(ivan_row, "01  Ivan ")) << screen();
  EXPECT_TRUE(has(ivan_row, "Teleconference")) << ivan_row;
  EXPECT_TRUE(has(ivan_row, "    1:30     0:00 ")) << ivan_row;
  EXPECT_TRUE(has(row_with("Logging on"), "02  ")) << screen();

  ivan->close();
  ASSERT_TRUE(test::run_until(test::host_turn, {}, [&] { return !shows("01  Ivan"); })) << screen();
  EXPECT_TRUE(has(screen_row(0), "Channels in use: 2 of 8")) << screen();
}

// From an hour on the idle time shows hours too.
TEST_F(MainScreen, AnIdleTimeOfAnHourOrMoreShowsItsHours) {
  auto tess = on_line("Tess");
  const struct {
    int64_t more_seconds;
    const char* shown;
  } steps[] = {{3599, " 59:59 "}, {1, " 1:00:00"}, {123, " 1:02:03"}, {36000, " 11:02:03"}};
  for (const auto& step : steps) {
    emu::advance_seconds(step.more_seconds);
    turns();
    EXPECT_TRUE(has(row_with("Tess"), step.shown)) << screen();
  }
}

TEST_F(MainScreen, PgDnAndPgUpPageThroughMoreCallersThanFit) {
  // Ten callers need more than the eight channels the other tests here run with.
  emu::set_channels(16);
  // Callers are entered straight into the host's user table, with no connection behind them.
  // Callers count from 1 but channels from 0, so callers 1-7 are channels 00-06 in rows 3 to 9,
  // and the second page starts with channel 07 in row 3.
  for (int16_t u = 0; u < 10; ++u)
    emu::set_user(u, {.user_id = "Caller " + std::to_string(u), .channel = uint16_t(u)});
  emu::set_call_in("telnet 127.0.0.1:46557, ssh 127.0.0.1:46558", true);
  // Under the list, clear of the call-in row and both its ports.
  EXPECT_TRUE(has(screen_row(10), "Callers 1-7 of 10, PgUp PgDn")) << screen();
  EXPECT_TRUE(
      has(screen_row(1), "Callers connect with: telnet 127.0.0.1:46557, ssh 127.0.0.1:46558"))
      << screen();
  EXPECT_TRUE(shows("06  Caller 6")) << screen();
  EXPECT_FALSE(shows("Caller 7")) << screen();
  press("PGDN");
  EXPECT_TRUE(shows("8-10 of 10")) << screen();
  EXPECT_TRUE(has(screen_row(3), "07  Caller 7")) << screen();
  EXPECT_TRUE(shows("09  Caller 9")) << screen();
  press("PGUP");
  EXPECT_TRUE(has(screen_row(3), "00  Caller 0")) << screen();
}

TEST_F(MainScreen, TheLatestAuditEntriesShowWhole) {
  ::audit("A summary of some length here",
          "and a detail long enough that the entry cannot fit on one row of the screen, "
          "so it wraps: THE-END");
  const std::string all = screen();
  // The entry before it whole too, its wrapped end included.
  EXPECT_TRUE(has(all, "QD: Vantor: Logging monitor activity to")) << all;
  EXPECT_TRUE(has(all, "\n          disk.")) << all;
  EXPECT_TRUE(has(all, "THE-END")) << all;
  // Under the seven rows of callers, the heading, then the entries.
  EXPECT_TRUE(has(screen_row(10), "Latest audit-trail entries:")) << all;
  EXPECT_EQ(screen_row(11).substr(0, 4), " " + clock_shown().substr(0, 3)) << all;
}

TEST_F(MainScreen, HangsUpAChannelOnlyAfterAYes) {
  auto tess = on_line("Tess");
  auto ivan = on_line("Ivan");
  press("ALT-H");
  // The channel number is taken with or without its leading zero: "1" here, "01" the second time.
  answer_with("1");
  EXPECT_TRUE(shows("Hang up channel 01 (Ivan)? Press Y")) << screen();
  type("n");
  EXPECT_TRUE(shows("Nobody was hung up.")) << screen();
  // Gives the host time to act before checking that it did not; without these turns the check
  // could pass too early.
  turns();
  EXPECT_FALSE(ivan->closed_by_server());

  press("ALT-H");
  answer_with("01");
  type("Y");
  EXPECT_TRUE(shows("Hung up channel 01 (Ivan).")) << screen();
  ASSERT_TRUE(wait_closed(*ivan));
  EXPECT_TRUE(has(ivan->text(), "*** The sysop has ended your call. Goodbye! ***")) << ivan->text();
  EXPECT_FALSE(tess->closed_by_server());
  EXPECT_TRUE(has(audit(), "Sysop hung up a caller")) << audit();
  EXPECT_TRUE(has(audit(), "channel 01 (Ivan)")) << audit();
}

TEST_F(MainScreen, AChannelThatChangedHandsIsNotHungUp) {
  auto ivan = on_line("Ivan");
  press("ALT-H");
  answer_with("0");
  EXPECT_TRUE(shows("Hang up channel 00 (Ivan)?")) << screen();
  ivan->close();
  // Waits for the list's "00  Ivan" and not just "Ivan", because the open question still names him
  // and would keep a shorter search true.
  ASSERT_TRUE(test::run_until(test::host_turn, {}, [&] { return !shows("00  Ivan"); }));
  emu::advance_seconds(5);
  auto tess = on_line("Tess");  // takes channel 00
  // The Y answers for the caller the question named, not for whoever holds channel 00 by now.
  type("Y");
  EXPECT_TRUE(shows("That caller has already gone.")) << screen();
  turns();
  EXPECT_FALSE(tess->closed_by_server());
  EXPECT_FALSE(has(audit(), "Sysop hung up a caller")) << audit();
}

TEST_F(MainScreen, SendsALineToOneCallerOrToEveryCaller) {
  auto tess = on_line("Tess");
  auto ivan = in_teleconference("Ivan");
  // Drops what the sign-up printed, so the checks below see only what arrives from here on.
  tess->clear_text();
  ivan->clear_text();
  press("ALT-M");
  answer_with("0");
  EXPECT_TRUE(shows("To channel 00 (Tess): _")) << screen();
  answer_with("Your account is ready.");
  EXPECT_TRUE(shows("Message sent to 1 caller.")) << screen();
  ASSERT_TRUE(wait_for(*tess, "*** Message from the sysop: Your account is ready.\r\n"));
  turns();
  EXPECT_FALSE(has(ivan->text(), "Message from the sysop")) << ivan->text();

  press("ALT-M");
  // An empty answer to the channel question picks everybody, and the audit entry then records how
  // many that was.
  press("ENTER");  // every caller
  answer_with("Back in ten.");
  EXPECT_TRUE(shows("Message sent to 2 callers.")) << screen();
  ASSERT_TRUE(wait_for(*tess, "*** Message from the sysop: Back in ten."));
  ASSERT_TRUE(wait_for(*ivan, "*** Message from the sysop: Back in ten."));
  EXPECT_TRUE(has(audit(), "to channel 00 (Tess): Your account is ready.")) << audit();
  EXPECT_TRUE(has(audit(), "to every caller (2): Back in ten.")) << audit();
}

TEST_F(MainScreen, ALongMessageIsBrokenAtABlankToFitTheCallersScreen) {
  auto tess = on_line("Tess");
  tess->clear_text();
  // 70 characters: with its lead, one line would be 98 columns wide.
  const std::string text = "The board goes down for a new disk at noon today; back by one, thanks.";
  ASSERT_EQ(text.size(), 70u);
  press("ALT-M");
  answer_with("0");
  answer_with(text);
  EXPECT_TRUE(shows("Message sent to 1 caller.")) << screen();
  // The lead takes 28 columns and the text up to "today;" 49, which makes 77. A blank and "back"
  // would reach 82, past the 80 columns, so the line breaks there and the rest is indented by 28
  // to stand under the text.
  ASSERT_TRUE(wait_for(
      *tess,
      "\r\n*** Message from the sysop: The board goes down for a new disk at noon today;\r\n"
      "                            back by one, thanks.\r\n"));
  // The audit trail keeps the message in one piece, without the break.
  EXPECT_TRUE(has(audit(), "to channel 00 (Tess): " + text)) << audit();
}

// The sysop's letters are the host's own, code page 437: a caller whose
// terminal speaks UTF-8 reads them in UTF-8, and the trail keeps them as typed.
TEST_F(MainScreen, AMessageCarriesCodePage437LettersToAUtf8Caller) {
  auto ann = in_teleconference("Ann");
  ASSERT_TRUE(ann->send_line("\xc3\xa0 bient\xc3\xb4t"));  // Ann's terminal speaks UTF-8
  ASSERT_TRUE(wait_for(*ann, "bient"));
  ann->clear_text();
  press("ALT-M");
  answer_with("0");
  type(
      "Gr\x81\xe1"
      "e, caf\x82 \x94l \x9c"
      "5");  // "Grüße, café öl £5"
  EXPECT_TRUE(
      shows("To channel 00 (Ann): Gr\x81\xe1"
            "e, caf\x82 \x94l \x9c"
            "5_"))
      << screen();
  press("ENTER");
  ASSERT_TRUE(wait_for(*ann,
                       "*** Message from the sysop: Gr\xc3\xbc\xc3\x9f"
                       "e, caf\xc3\xa9 "
                       "\xc3\xb6l \xc2\xa3"
                       "5\r\n"))
      << ann->text();
  EXPECT_TRUE(has(audit(),
                  "to channel 00 (Ann): Gr\x81\xe1"
                  "e, caf\x82 \x94l \x9c"
                  "5"))
      << audit();
}

// However long the message, the question stays at the start of its row and
// the end of the text, where the sysop types, in view; at 70 characters the
// row says the line is full and further keys add nothing.
TEST_F(MainScreen, TheMessageQuestionStaysInViewAndSaysWhenTheLineIsFull) {
  auto tess = on_line("Tess");
  tess->clear_text();
  press("ALT-M");
  answer_with("0");
  const std::string prompt = " To channel 00 (Tess): ";
  std::string typed;
  for (int i = 0; typed.size() < 69; ++i) typed += "word" + std::to_string(i) + " ";
  typed.resize(69);
  type(typed);
  std::string row = screen_row(question_row);
  EXPECT_EQ(row.rfind(prompt + "<", 0), 0u) << row;
  EXPECT_TRUE(has(row, typed.substr(typed.size() - 40) + "_")) << row;
  EXPECT_FALSE(has(row, "full")) << row;

  type("!?");  // the seventieth, and one too many
  row = screen_row(question_row);
  EXPECT_EQ(row.rfind(prompt + "<", 0), 0u) << row;
  EXPECT_TRUE(has(row, "!_  (full: 70 characters)")) << row;
  EXPECT_FALSE(has(row, "?")) << row;
  EXPECT_LE(row.size(), 80u);
  press("ENTER");
  ASSERT_TRUE(wait_for(*tess, "Message from the sysop: "));
  EXPECT_TRUE(has(audit(), "to channel 00 (Tess): " + typed + "!\n")) << audit();
}

// A short answer at its limit leaves the question whole on the row.
TEST_F(MainScreen, AFullShortAnswerKeepsItsQuestionWhole) {
  const struct {
    const char* key;
    const char* typed;
    const char* row;
  } cases[] = {
      {"ALT-W", "123",
       " Warn the callers and shut down in how many minutes (1 to 60; Enter: 5)? 12_"},
      {"ALT-H", "00011", " Hang up which channel (hex, as in the Ch column)? 0001_"},
      {"ALT-M", "00011", " Message to which channel (hex; Enter: every caller)? 0001_"},
  };
  for (const auto& c : cases) {
    press(c.key);
    type(c.typed);
    EXPECT_EQ(screen_row(question_row).substr(0, std::string(c.row).size()), c.row) << screen();
    press("ESC");
  }
}

TEST_F(MainScreen, WarnsTheCallersThenEndsTheHostInOrder) {
  auto tess = on_line("Tess");
  press("ALT-W");
  answer_with("2");
  // Two lines, each within a caller's 80 columns.
  ASSERT_TRUE(wait_for(*tess,
                       "\r\n*** The sysop shuts the system down in 2 minutes. ***\r\n"
                       "*** Please finish up and log off. ***\r\n"));
  // The time is worked out from the host's clock now, so this must come before the clock is
  // advanced.
  EXPECT_TRUE(shows("The host shuts down at " + clock_shown(120 * 1000) + " (in 2:00)"))
      << screen();
  EXPECT_FALSE(emu::host_exit_requested());
  // 61 of the 120 seconds pass, leaving 59, and the one-minute warning goes out. The 60 after that
  // bring the total to 121, just past the deadline.
  emu::advance_seconds(61);
  ASSERT_TRUE(wait_for(*tess, "*** The sysop shuts the system down in 1 minute. ***\r\n"));
  EXPECT_FALSE(emu::host_exit_requested());
  emu::advance_seconds(60);
  EXPECT_TRUE(emu::host_exit_requested());
  EXPECT_TRUE(has(audit(), "the host shuts down in 2 minutes")) << audit();
}

TEST_F(MainScreen, AnAnnouncedShutdownCanBeCalledOff) {
  auto tess = on_line("Tess");
  press("ALT-W");
  press("ENTER");  // the default, five minutes
  ASSERT_TRUE(wait_for(*tess, "down in 5 minutes"));
  // With a shutdown pending, the same key asks whether to call it off instead of asking for
  // minutes.
  press("ALT-W");
  EXPECT_TRUE(shows("Call off the shutdown? Press Y")) << screen();
  type("y");
  ASSERT_TRUE(wait_for(*tess, "*** The shutdown is called off. ***"));
  // Twice the five minutes announced, so a shutdown still pending would have come due.
  emu::advance_seconds(600);
  EXPECT_FALSE(emu::host_exit_requested());
  EXPECT_FALSE(shows("The host shuts down at")) << screen();
  EXPECT_TRUE(has(audit(), "Sysop called off shutdown")) << audit();
}

// The footer's key rows as the sysop reads them, in the host's colours,
// with the attached consoles' status at the right of the last.
TEST_F(MainScreen, TheFooterListsTheKeysInThreeRows) {
  emu::set_main_screen_status("2 consoles attached");
  EXPECT_EQ(screen_row(first_key_row),
            " ALT-V Vantor monitor  ALT-H hang up  ALT-B ban  ALT-M message  ALT-C chat      ");
  EXPECT_EQ(screen_row(first_key_row + 1),
            " ALT-W shutdown warning  ALT-N nightly cleanup now  ALT-X end the host          ");
  EXPECT_EQ(screen_row(first_key_row + 2),
            " ALT-S spy                                      "
            "2 consoles attached             ");
  for (int row = first_key_row; row < screen_rows; ++row)
    EXPECT_TRUE(test::row_attribute(emu::active_screen_cells(), row, 0, 79, 0x70));
}

struct footer_key {
  const char* key;
  const char* first_shown;  // on the question row once the key is pressed
  const char* answer;       // typed at that question ("" for none)
  const char* then_shown;
  const char* audit;  // the summary the key leaves in the audit trail, or "" for none
};

class MainScreenKey : public MainScreen, public ::testing::WithParamInterface<footer_key> {};

// Each key the footer lists is one the screen acts on, as its label says.
TEST_P(MainScreenKey, DoesWhatTheFooterSays) {
  const footer_key& k = GetParam();
  ASSERT_TRUE(has(key_rows(), k.key)) << screen();
  press(k.key);
  EXPECT_TRUE(has(screen_row(question_row), k.first_shown)) << screen();
  type(k.answer);
  EXPECT_TRUE(has(screen_row(question_row), k.then_shown)) << screen();
  const std::string console_entry = std::string(k.key) + " on the console";
  if (*k.audit == '\0') {
    EXPECT_FALSE(has(audit(), console_entry)) << audit();
  } else {
    EXPECT_TRUE(has(audit(), k.audit)) << audit();
    EXPECT_TRUE(has(audit(), console_entry)) << audit();
  }
  EXPECT_EQ(emu::host_exit_requested(), std::string(k.then_shown) == "Ending the host.");
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MainScreenKey,
    ::testing::Values(
        footer_key{"ALT-H", "Hang up which channel", "\x1b", "Nothing done.", ""},
        footer_key{"ALT-B", "Ban the address of which channel's caller", "\x1b", "Nothing done.",
                   ""},
        footer_key{"ALT-M", "Message to which channel", "\x1b", "Nothing done.", ""},
        footer_key{"ALT-C", "Chat with which channel", "\x1b", "Nothing done.", ""},
        footer_key{"ALT-S", "Watch which channel", "\x1b", "Nothing done.", ""},
        footer_key{"ALT-W", "shut down in how many minutes", "\x1b", "Nothing done.", ""},
        footer_key{"ALT-N", "Run the nightly cleanup now? Press Y", "n",
                   "The nightly cleanup was not run.", ""},
        footer_key{"ALT-N", "Run the nightly cleanup now? Press Y", "y",
                   "Nightly cleanup run on request.", "Sysop ran the nightly cleanup"},
        footer_key{"ALT-X", "End the host? Press Y", "n", "The host goes on.", ""},
        footer_key{"ALT-X", "End the host? Press Y", "Y", "Ending the host.",
                   "Sysop ended the host"}),
    [](const auto& info) {
      return std::string(info.param.key).substr(4) + "_" + std::to_string(info.index);
    });

// One wrong answer: the hot key that opens the question, what is typed at it, and the note
// expected back. The name becomes part of the test's name, so it must be unique and hold only
// letters, digits or underscores.
struct refused_answer {
  const char* name;
  const char* key;
  std::string typed;
  std::string note;
};

class MainScreenRefuses : public MainScreen,
                          public ::testing::WithParamInterface<refused_answer> {};

TEST_P(MainScreenRefuses, WithANoteAndDoesNothing) {
  auto tess = on_line("Tess");
  // Taken after Tess has signed up, so that entries from her log-on do not count as a change.
  const std::string audit_before = audit();
  press(GetParam().key);
  answer_with(GetParam().typed);
  EXPECT_TRUE(shows(GetParam().note)) << screen();
  // The key hints are back on the screen, so the refused answer closed the question instead of
  // asking again.
  EXPECT_TRUE(shows("ALT-H hang up")) << "the question is over:\n" << screen();
  turns();
  EXPECT_FALSE(tess->closed_by_server());
  EXPECT_FALSE(emu::host_exit_requested());
  EXPECT_EQ(audit(), audit_before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MainScreenRefuses,
    ::testing::Values(refused_answer{"NotHex", "ALT-H", "zz", "\"zz\" is not a channel number"},
                      refused_answer{"NobodyThere", "ALT-H", "7", "Nobody is on channel 7."},
                      refused_answer{"MessageToNobody", "ALT-M", "5", "Nobody is on channel 5."},
                      refused_answer{"ChatWithNobody", "ALT-C", "5", "Nobody is on channel 5."},
                      refused_answer{"WatchNobody", "ALT-S", "6", "Nobody is on channel 6."},
                      refused_answer{"WatchNoSuchChannel", "ALT-S", "20",
                                     "There is no channel 20: the host has 8 channels, 00 to 07."},
                      // The host has channels 00 to 07: 08 is the first beyond them.
                      refused_answer{"NoSuchChannel", "ALT-H", "1f",
                                     "There is no channel 1f: the host has 8 channels, 00 to 07."},
                      refused_answer{"MessageToNoSuchChannel", "ALT-M", "8",
                                     "There is no channel 8: the host has 8 channels, 00 to 07."},
                      refused_answer{"TooManyMinutes", "ALT-W", "99",
                                     "\"99\" is not 1 to 60 minutes"},
                      refused_answer{"NoMinutes", "ALT-W", "0", "\"0\" is not 1 to 60 minutes"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainScreen, EscCancelsAQuestionAndBackspaceRubsOut) {
  auto tess = on_line("Tess");
  press("ALT-M");
  press("ENTER");
  // "Helo" less its last letter is "Hel", and "lo" makes it "Hello"; the underscore after it on
  // the screen marks where typing goes on.
  type("Helo");
  press("BACKSPACE");
  type("lo");
  EXPECT_TRUE(shows("To every caller: Hello_")) << screen();
  press("ESC");
  EXPECT_TRUE(shows("Nothing done.")) << screen();
  // Lets anything wrongly sent reach Tess before her text is searched.
  turns();
  EXPECT_FALSE(has(tess->text(), "Message from the sysop"));
  // The monitor window's hot key works again once the question is over.
  press("ALT-V");
  EXPECT_NE(emu::active_screen(), emu::main_screen);
}

// How often `part` stands in `text`.
size_t times(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(MainScreen, TheOneMinuteReminderComesOnceAndNotForAOneMinuteWarning) {
  auto tess = on_line("Tess");
  // Ten-second steps with the loop turning in each, then a message of the
  // sysop's that the caller reads after all that came before it.
  int marks = 0;
  auto pass_seconds = [&](int steps) {
    for (int step = 0; step < steps; ++step) {
      emu::advance_seconds(10);
      turns();
    }
    const std::string mark = "mark " + std::to_string(++marks);
    press("ALT-M");
    answer_with("0");
    answer_with(mark);
    return wait_for(*tess, mark);
  };
  press("ALT-W");
  answer_with("3");
  ASSERT_TRUE(pass_seconds(13));  // past the reminder
  ASSERT_TRUE(pass_seconds(4));
  EXPECT_EQ(times(tess->text(), "down in 1 minute."), 1u) << tess->text();
  EXPECT_FALSE(emu::host_exit_requested());

  press("ALT-W");
  type("Y");  // called off; then a warning of one minute
  press("ALT-W");
  answer_with("1");
  ASSERT_TRUE(pass_seconds(5));
  EXPECT_EQ(times(tess->text(), "down in 1 minute."), 2u) << "told once, at the warning";
}

TEST_F(MainScreen, AMessageIsNotGivenToWhoeverTookTheChannelMeanwhile) {
  auto ivan = on_line("Ivan");
  press("ALT-M");
  answer_with("0");
  EXPECT_TRUE(shows("To channel 00 (Ivan): _")) << screen();
  ivan->close();
  ASSERT_TRUE(test::run_until(test::host_turn, {}, [&] { return !shows("00  Ivan"); }));
  emu::advance_seconds(5);
  auto tess = on_line("Tess");  // takes channel 00
  tess->clear_text();
  answer_with("Ivan, your file is ready.");
  EXPECT_TRUE(shows("That caller has gone; no message sent.")) << screen();
  turns();
  EXPECT_FALSE(has(tess->text(), "Message from the sysop")) << tess->text();
  EXPECT_FALSE(has(audit(), "Sysop message")) << audit();
}

// Every line a caller reads of a sysop message fits 79 columns, whatever
// falls at the edge; the words arrive whole and in order.
TEST_F(MainScreen, EveryLineOfAMessageFitsSeventyNineColumns) {
  auto tess = on_line("Tess");
  const std::string lead = "*** Message from the sysop: ";
  const std::vector<std::string> texts = {
      std::string(51, 'a') + " " + std::string(18, 'b'),  // a blank right at the edge
      std::string(52, 'a') + " " + std::string(17, 'b'),  // a blank one past it
      std::string(50, 'a') + " " + std::string(19, 'b'),
      std::string(70, 'w'),  // no blank at all: cut
      "a b c d e f g h i j k l m n o p q r s t u v w x y z A B C D E F G H I",
  };
  for (const std::string& text : texts) {
    tess->clear_text();
    press("ALT-M");
    answer_with("0");
    answer_with(text);
    ASSERT_TRUE(wait_for(*tess, lead)) << text;
    turns();
    std::string received = tess->text().substr(tess->text().find(lead));
    std::string joined;
    size_t widest = 0;
    for (size_t start = 0; start < received.size();) {
      size_t end = received.find("\r\n", start);
      if (end == std::string::npos) end = received.size();
      const std::string row = received.substr(start, end - start);
      widest = std::max(widest, row.size());
      std::string words = row.substr(std::min(row.size(), lead.size()));
      if (!joined.empty() && !words.empty() && text[joined.size()] == ' ') joined += ' ';
      joined += words;
      start = end + 2;
    }
    EXPECT_LE(widest, 79u) << received;
    EXPECT_EQ(joined, text) << received;
  }
}

// The rows a console has beyond 80x25 go a third each to the callers, the
// audit entries and the messages: the latest of each fill their rows.
TEST_F(MainScreen, ALargerConsoleGivesTheAuditEntriesAndTheMessagesMoreRows) {
  for (int i = 10; i < 40; ++i) {
    ::audit("Test entry", ("noted-" + std::to_string(i)).c_str());
    emu::host_message("message-" + std::to_string(i));
  }
  const struct {
    int columns, rows;
    int audit_rows, message_rows;
  } consoles[] = {{80, 25, 4, 4}, {132, 50, 12, 13}};
  for (const auto& console : consoles) {
    SCOPED_TRACE(std::to_string(console.columns) + "x" + std::to_string(console.rows));
    emu::set_console_size(console.columns, console.rows);
    std::vector<std::string> audit_shown, messages_shown;
    for (int r = 0; r < console.rows; ++r) {
      const std::string row = screen_row(r);
      if (const size_t at = row.find("noted-"); at != std::string::npos)
        audit_shown.push_back(row.substr(at, 8));
      if (const size_t at = row.find("message-"); at != std::string::npos)
        messages_shown.push_back(row.substr(at, 10));
    }
    ASSERT_EQ(audit_shown.size(), size_t(console.audit_rows)) << screen();
    ASSERT_EQ(messages_shown.size(), size_t(console.message_rows)) << screen();
    EXPECT_EQ(audit_shown.back(), "noted-39") << screen();
    EXPECT_EQ(audit_shown.front(), "noted-" + std::to_string(40 - console.audit_rows));
    EXPECT_EQ(messages_shown.back(), "message-39") << screen();
    EXPECT_EQ(messages_shown.front(), "message-" + std::to_string(40 - console.message_rows));
  }
}

}  // namespace
