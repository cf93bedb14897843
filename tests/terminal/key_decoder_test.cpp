// Terminal key sequences to PC BIOS key codes, through libtermkey for the
// terminal type at hand: Alt in its three encodings, function keys in the
// forms xterm, VT220 and the Linux console send, sequences split by the line,
// and the wait that tells a lone Esc from the start of a sequence.
#include "emulator/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/majorbbs.h"

namespace {

// Bytes arriving at a time (ms); every complete key is taken after each
// arrival, and at the end once all waits are over.
struct arrival {
  // Absolute time on the test's clock, not the gap since the arrival before, so a list of arrivals
  // runs in rising order.
  int64_t at_ms;
  std::string bytes;
};

// One decoder takes the whole list, so bytes left undecided at one arrival meet those of the next.
// Nothing is asked between arrivals: with Esc at 0 and "v" at 60, the next question comes only
// after the "v" is pushed, and the decoder has to tell from the push times that the Esc had run
// out.
std::vector<uint16_t> decode(const char* terminal, const std::vector<arrival>& input,
                             int esc_delay_ms = 50) {
  term::key_decoder keys(terminal, esc_delay_ms);
  EXPECT_TRUE(keys.ready()) << keys.error();
  std::vector<uint16_t> codes;
  uint16_t code = 0;
  // Outlives the loop because the last drain counts from the final arrival: 10 * 50 + 1000 = 1500
  // ms later by default, and still 1000 ms later when the delay is 0.
  int64_t now = 0;
  for (const arrival& a : input) {
    now = a.at_ms;
    keys.push(a.bytes.data(), a.bytes.size(), now);
    while (keys.next(now, &code)) codes.push_back(code);
  }
  while (keys.next(now + 10 * esc_delay_ms + 1000, &code)) codes.push_back(code);
  return codes;
}

struct sequence_case {
  const char* name;
  const char* terminal;
  std::string bytes;
  std::vector<uint16_t> codes;
};

class KeySequences : public ::testing::TestWithParam<sequence_case> {};

TEST_P(KeySequences, DecodeToTheirBiosCodes) {
  const sequence_case& c = GetParam();
  // All the bytes arrive in one push at time 0, so a lone Esc in the table is decided only by the
  // final drain.
  EXPECT_EQ(decode(c.terminal, {{0, c.bytes}}), c.codes) << c.name;
}

const char* xterm = "xterm-256color";

INSTANTIATE_TEST_SUITE_P(
    Table, KeySequences,
    ::testing::Values(
        sequence_case{"letters", xterm, "aT?", {'a', 'T', '?'}},
        sequence_case{"enter tab space", xterm, "\r\t ", {13, 9, 32}},
        sequence_case{"backspace as DEL and as ^H", xterm, "\x7f\x08", {8, 8}},
        sequence_case{"control letters", xterm, "\x01\x1a", {1, 26}},
        sequence_case{"lone Esc", xterm, "\x1b", {27}},
        sequence_case{"Esc-prefixed Alt",
                      xterm,
                      "\x1bv\x1bl\x1bx\x1bn",
                      {key_alt_v, key_alt_l, key_alt_x, key_alt_n}},
        sequence_case{"Alt with a capital", xterm, "\x1bV", {key_alt_v}},
        // xterm's default in UTF-8 mode: ALT-letter as the letter | 0x80.
        sequence_case{"8-bit meta Alt in UTF-8",
                      xterm,
                      "\xc3\xb6\xc3\xac\xc3\xb8\xc3\xae\xc3\xa1\xc3\xba",
                      {key_alt_v, key_alt_l, key_alt_x, key_alt_n, key_alt_a, key_alt_z}},
        sequence_case{"8-bit meta Alt as bytes",
                      xterm,
                      "\xf6\xec\xf8\xee\xe1\xfa",
                      {key_alt_v, key_alt_l, key_alt_x, key_alt_n, key_alt_a, key_alt_z}},
        sequence_case{"meta bytes among keys and UTF-8",
                      xterm,
                      "a\xf6\xc3\x87\xe2\x96\x91\xf8"
                      "b",
                      {'a', key_alt_v, 0x80, 0xB0, key_alt_x, 'b'}},
        sequence_case{"letters just outside the meta range keep their code page 437 codes",
                      xterm,
                      "\xc3\xa0\xc3\xbb",
                      {0x85, 0x96}},
        sequence_case{"modifyOtherKeys Alt-V", xterm, "\x1b[27;3;118~", {key_alt_v}},
        sequence_case{"CSI u Alt-V", xterm, "\x1b[118;3u", {key_alt_v}},
        sequence_case{"CSI u Alt-L", xterm, "\x1b[108;3u", {key_alt_l}},
        sequence_case{"F1 as SS3 P", xterm, "\x1bOP", {key_f1}},
        sequence_case{"F1 as CSI 11~", xterm, "\x1b[11~", {key_f1}},
        sequence_case{"F2 F4 F5 F10",
                      xterm,
                      "\x1bOQ\x1bOS\x1b[15~\x1b[21~",
                      {key_f2, key_f4, key_f5, key_f10}},
        sequence_case{"F1 F5 on the Linux console", "linux", "\x1b[[A\x1b[[E", {key_f1, key_f5}},
        sequence_case{"arrows normal mode",
                      xterm,
                      "\x1b[A\x1b[B\x1b[D\x1b[C",
                      {key_up, key_down, key_left, key_right}},
        sequence_case{"arrows application mode", xterm, "\x1bOA\x1bOB", {key_up, key_down}},
        sequence_case{"page keys", xterm, "\x1b[5~\x1b[6~", {key_page_up, key_page_down}},
        sequence_case{"home end",
                      xterm,
                      "\x1b[H\x1b[F\x1b[1~\x1b[4~",
                      {key_home, key_end, key_home, key_end}},
        sequence_case{"insert delete", xterm, "\x1b[2~\x1b[3~", {key_insert, key_delete}},
        sequence_case{"UTF-8 to code page 437", xterm, "\xc3\x87\xe2\x96\x91", {0x80, 0xB0}},
        // Four-byte letters, the lowest and the highest lead, none an ALT key.
        sequence_case{"four-byte letters are no meta bytes",
                      xterm,
                      "a\xf0\x9f\x98\x80"
                      "b\xf4\x8f\xbf\xbf"
                      "c",
                      {'a', 'b', 'c'}},
        sequence_case{"keys with no PC code are skipped",
                      xterm,
                      "\x1b"
                      "1a\x1b[24~b\xe2\x82\xac"
                      "c",
                      {'a', 'b', 'c'}},
        sequence_case{"a line of keys at once",
                      xterm,
                      "TH\x1b[6~?\x1b[A",
                      {'T', 'H', key_page_down, '?', key_up}}),
    [](const ::testing::TestParamInfo<sequence_case>& info) {
      std::string name;
      for (const char* p = info.param.name; *p != '\0'; ++p) {
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      }
      return name;
    });

TEST(KeyTiming, ALoneEscWaitsItsDelayThenCounts) {
  term::key_decoder keys(xterm, 50);
  ASSERT_TRUE(keys.ready());
  uint16_t code = 0;
  keys.push("\x1b", 1, 1000);
  EXPECT_FALSE(keys.next(1000, &code));
  EXPECT_FALSE(keys.next(1049, &code));
  // The limit is inclusive: pushed at 1000 with a delay of 50, the Esc is still held at 1049 and
  // counts at exactly 1050.
  ASSERT_TRUE(keys.next(1050, &code));
  EXPECT_EQ(code, 27);
  EXPECT_FALSE(keys.next(2000, &code));
}

TEST(KeyTiming, TheDelayIsTheOneAskedFor) {
  EXPECT_EQ(decode(xterm, {{0, "\x1b"}, {150, "v"}}, 200), std::vector<uint16_t>{key_alt_v});
  EXPECT_EQ(decode(xterm, {{0, "\x1b"}, {10, "v"}}, 0), (std::vector<uint16_t>{27, 'v'}));
}

TEST(KeyTiming, SequencesSplitByTheLineJoinWithinTheDelay) {
  EXPECT_EQ(decode(xterm, {{0, "\x1b["}, {20, "6~"}}), std::vector<uint16_t>{key_page_down});
  EXPECT_EQ(decode(xterm, {{0, "\x1b"}, {30, "v"}}), std::vector<uint16_t>{key_alt_v});
  EXPECT_EQ(decode(xterm, {{0, "\x1b[118"}, {10, ";3"}, {20, "u"}}),
            std::vector<uint16_t>{key_alt_v});
  EXPECT_EQ(decode("linux", {{0, "\x1b[["}, {10, "A"}}), std::vector<uint16_t>{key_f1});
  EXPECT_EQ(decode(xterm, {{0, "\xe2\x96"}, {10, "\x91"}}), std::vector<uint16_t>{0xB0});
  EXPECT_EQ(decode(xterm, {{0, "\xc3"}, {10, "\xb6"}}), std::vector<uint16_t>{key_alt_v});
}

TEST(KeyTiming, AMetaByteThatCouldStartUtf8WaitsTheDelayThenCountsAsAlt) {
  term::key_decoder keys(xterm, 50);
  ASSERT_TRUE(keys.ready());
  uint16_t code = 0;
  keys.push("\xe1", 1, 1000);  // ALT-A, or the start of a three-byte letter
  EXPECT_FALSE(keys.next(1010, &code));
  ASSERT_TRUE(keys.next(1050, &code));
  EXPECT_EQ(code, key_alt_a);
  EXPECT_EQ(decode(xterm, {{0, "\xee"}, {10, "\xf8"}}),
            (std::vector<uint16_t>{key_alt_n, key_alt_x}));
}

TEST(KeyTiming, AfterTheDelayAnEscIsAKeyOfItsOwn) {
  EXPECT_EQ(decode(xterm, {{0, "\x1b"}, {60, "v"}}), (std::vector<uint16_t>{27, 'v'}));
  // Gaps of 60 and 140 ms both exceed the delay of 50, so the second Esc neither joins the first
  // nor turns "?" into an Alt key.
  EXPECT_EQ(decode(xterm, {{0, "\x1b"}, {60, "\x1b"}, {200, "?"}}),
            (std::vector<uint16_t>{27, 27, '?'}));
}

TEST(KeyInput, AFloodOfBytesLosesNoKey) {
  // More than libtermkey's own buffer holds in one push.
  std::string paste;
  std::vector<uint16_t> expected;
  for (int i = 0; i < 3000; ++i) {
    paste += static_cast<char>('a' + i % 26);
    expected.push_back(static_cast<uint16_t>('a' + i % 26));
    if (i % 100 == 0) {
      paste += "\x1b[6~";
      expected.push_back(key_page_down);
    }
  }
  EXPECT_EQ(decode(xterm, {{0, paste}}), expected);
}

TEST(KeyInput, AnUnknownTerminalTypeStillDecodesTheCommonSequences) {
  EXPECT_EQ(decode("no-such-terminal-type", {{0, "\x1bv\x1b[6~q"}}),
            (std::vector<uint16_t>{key_alt_v, key_page_down, 'q'}));
}

}  // namespace
