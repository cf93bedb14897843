// The serial library's line discipline on its own: bytes typed in, the
// lines, echo and statuses that come out, with a channel that records them.
#include "emulator/galgsbl/line_discipline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator/serial_control.h"

namespace {

using galgsbl::line_discipline;

// A channel that keeps what the discipline did to it, with the room and the
// waiting lines a case sets.
struct recording_channel final : galgsbl::channel_side {
  std::string echoed;
  std::vector<std::string> lines;
  std::vector<bool> echo_held;
  std::vector<int16_t> statuses;
  int discards = 0;
  bool waiting = false;
  size_t line_room = SIZE_MAX;  // lines the channel takes before it is full

  void echo_out(const char* bytes, size_t count) override { echoed.append(bytes, count); }
  void line_ended(const char* line, bool held) override {
    lines.emplace_back(line);
    echo_held.push_back(held);
  }
  void report(int16_t status) override { statuses.push_back(status); }
  void discard_output() override { ++discards; }
  bool lines_waiting() const override { return waiting; }
  bool room() const override { return lines.size() < line_room; }
};

size_t type(line_discipline& discipline, const std::string& bytes) {
  return discipline.type(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

struct typing_case {
  const char* name;
  std::string typed;
  std::vector<std::string> lines;
  std::string echo;
  std::vector<int16_t> statuses;
};

TEST(LineDiscipline, TypedBytesMakeLinesEchoAndStatuses) {
  const std::string limit_line(emu::input_line_limit, 'x');
  const typing_case cases[] = {
      {"a line ends at CR", "abc\r", {"abc"}, "abc\r\n", {}},
      {"LF ends a line too", "abc\n", {"abc"}, "abc\r\n", {}},
      {"CR LF is one line end", "a\r\nb\r\n", {"a", "b"}, "a\r\nb\r\n", {}},
      {"CR NUL is one line end", std::string("a\r\0b\r", 5), {"a", "b"}, "a\r\nb\r\n", {}},
      {"LF LF is two", "a\n\n", {"a", ""}, "a\r\n\r\n", {}},
      {"backspace rubs out", "ab\bc\r", {"ac"}, "ab\b \bc\r\n", {}},
      {"DEL rubs out",
       "ab\x7f\x7f\x7f"
       "c\r",
       {"c"},
       "ab\b \b\b \bc\r\n",
       {}},
      {"other control bytes are dropped",
       "a\x01\x1b"
       "b\t\r",
       {"ab"},
       "ab\r\n",
       {}},
      {"an empty line is a line", "\r", {""}, "\r\n", {}},
      {"no line end, no line", "abc", {}, "abc", {}},
      {"past the limit the rest is dropped and 251 reported once",
       limit_line + "yyy\r",
       {limit_line},
       limit_line + "\r\n",
       {status_input_overflow}},
      {"the next line may be long again",
       limit_line + "y\r" + limit_line + "z\r",
       {limit_line, limit_line},
       limit_line + "\r\n" + limit_line + "\r\n",
       {status_input_overflow, status_input_overflow}},
      {"rubbing out at the limit makes room",
       limit_line + "\bz\r",
       {limit_line.substr(1) + "z"},
       limit_line + "\b \bz\r\n",
       {}},
      {"Ctrl-O aborts output",
       "a\x0f"
       "b\r",
       {"ab"},
       "ab\r\n",
       {status_output_aborted}},
      {"Ctrl-X aborts output", "\x18", {}, "", {status_output_aborted}},
  };
  for (const typing_case& c : cases) {
    SCOPED_TRACE(c.name);
    recording_channel channel;
    line_discipline discipline(channel);
    EXPECT_EQ(type(discipline, c.typed), c.typed.size());
    EXPECT_EQ(channel.lines, c.lines);
    EXPECT_EQ(channel.echoed, c.echo);
    EXPECT_EQ(channel.statuses, c.statuses);
  }
}

TEST(LineDiscipline, OutputAbortThrowsAwayTheOutputEachTime) {
  recording_channel channel;
  line_discipline discipline(channel);
  type(discipline, "\x0f\x18");
  EXPECT_EQ(channel.discards, 2);
}

// Neither the host's echo switch nor a client that shows its own typing
// changes the line; both silence the whole echo, line end and rub-out too.
TEST(LineDiscipline, EchoOffOrClientEchoShowsNothing) {
  for (const bool client : {false, true}) {
    SCOPED_TRACE(client ? "the client echoes" : "the host turned echo off");
    recording_channel channel;
    line_discipline discipline(channel);
    if (client)
      discipline.set_client_echo(true);
    else
      discipline.set_echo(false);
    type(discipline, "secrex\bt\r");
    EXPECT_EQ(channel.lines, std::vector<std::string>{"secret"});
    EXPECT_EQ(channel.echoed, "");
  }
}

// What is typed while earlier lines wait is echoed only once the host takes
// them, with the echo the host asked for by then: a password typed right
// behind its user-ID never shows.
TEST(LineDiscipline, TypeAheadIsEchoedWithTheEchoOfItsTurn) {
  recording_channel channel;
  line_discipline discipline(channel);
  channel.waiting = true;
  type(discipline, "sysop\rpass");
  EXPECT_EQ(channel.echoed, "");
  EXPECT_EQ(channel.lines, std::vector<std::string>{"sysop"});
  EXPECT_EQ(channel.echo_held, std::vector<bool>{true});

  discipline.echo_typed_ahead("sysop", 5);  // the host takes the user-ID...
  discipline.set_echo(false);               // ...and asks for the password
  channel.waiting = false;
  discipline.echo_held_typing();
  type(discipline, "word\r");
  EXPECT_EQ(channel.echoed, "sysop\r\n");
  EXPECT_EQ(channel.lines, (std::vector<std::string>{"sysop", "password"}));
  EXPECT_EQ(channel.echo_held, (std::vector<bool>{true, false}));
}

TEST(LineDiscipline, HeldTypingShowsOnceAndRubOutOfTheUnshownShowsNothing) {
  recording_channel channel;
  line_discipline discipline(channel);
  channel.waiting = true;
  type(discipline, "abc\b");
  EXPECT_EQ(channel.echoed, "");
  channel.waiting = false;
  discipline.echo_held_typing();
  discipline.echo_held_typing();
  type(discipline, "\b");
  EXPECT_EQ(channel.echoed, "ab\b \b");
}

// Room is looked at before each byte that may end a line or report: what the
// channel cannot take yet is left to the transport, and typing it later
// gives the same lines as typing it at once.
TEST(LineDiscipline, StopsWhereTheChannelHasNoRoom) {
  recording_channel channel;
  line_discipline discipline(channel);
  channel.line_room = 1;
  const std::string typed = "ab\rcd\ref\r";
  const size_t taken = type(discipline, typed);
  EXPECT_EQ(taken, 3u);
  EXPECT_EQ(channel.lines, std::vector<std::string>{"ab"});
  channel.line_room = SIZE_MAX;
  EXPECT_EQ(type(discipline, typed.substr(taken)), typed.size() - taken);
  EXPECT_EQ(channel.lines, (std::vector<std::string>{"ab", "cd", "ef"}));
}

struct letters_case {
  const char* name;
  std::vector<std::string> typed;  // lines as typed, one after the other
  std::vector<std::string> host;   // the same lines in the host's letters
  bool utf8_output;
};

// The caller's first line beyond ASCII says how its terminal codes letters,
// for the rest of the call.
TEST(LineDiscipline, FirstLineBeyondAsciiSetsTheCallersLetters) {
  const letters_case cases[] = {
      {"ASCII says nothing", {"plain", "caf\xc3\xa9"}, {"plain", "caf\x82"}, true},
      {"UTF-8 becomes code page 437", {"caf\xc3\xa9", "\xe2\x82\xac"}, {"caf\x82", "?"}, true},
      {"other bytes stay, and so does every later line",
       {"caf\x82", "caf\xc3\xa9"},
       {"caf\x82", "caf\xc3\xa9"},
       false},
  };
  for (const letters_case& c : cases) {
    SCOPED_TRACE(c.name);
    recording_channel channel;
    line_discipline discipline(channel);
    for (size_t i = 0; i < c.typed.size(); ++i) {
      char line[galgsbl::line_size] = {};
      c.typed[i].copy(line, sizeof line - 1);
      discipline.to_host_letters(line);
      EXPECT_EQ(std::string(line), c.host[i]);
    }
    EXPECT_EQ(discipline.caller_utf8(), c.utf8_output);
  }
}

// A UTF-8 terminal shows a letter of several bytes in one column, so one
// rub-out takes all its bytes; a code page 437 caller's bytes go one by one.
TEST(LineDiscipline, RubOutTakesOneLetterOfTheCallersCode) {
  for (const bool cp437 : {false, true}) {
    SCOPED_TRACE(cp437 ? "code page 437" : "UTF-8 or not known yet");
    recording_channel channel;
    line_discipline discipline(channel);
    if (cp437) {
      char line[galgsbl::line_size] = "\x82";
      discipline.to_host_letters(line);
    }
    type(discipline, "a\xc3\xa9\b\r");
    EXPECT_EQ(channel.lines.back(), cp437 ? "a\xc3" : "a");
    EXPECT_EQ(channel.echoed, "a\xc3\xa9\b \b\r\n");
  }
}

TEST(LineDiscipline, ResetForgetsTheCall) {
  recording_channel channel;
  line_discipline discipline(channel);
  char line[galgsbl::line_size] = "caf\xc3\xa9";
  discipline.to_host_letters(line);
  discipline.set_echo(false);
  type(discipline, "half typed");
  discipline.reset();
  EXPECT_FALSE(discipline.caller_utf8());
  type(discipline, "new\r");
  EXPECT_EQ(channel.lines, std::vector<std::string>{"new"});
  EXPECT_EQ(channel.echoed, "new\r\n");
}

}  // namespace
