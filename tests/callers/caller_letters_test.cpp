// Callers' letters: a terminal that sends UTF-8 has its letters taken in code
// page 437, the host's own, and gets the host's output back in UTF-8; one
// that sends other bytes is taken as code page 437 as it is; a password is
// compared as typed. The translation itself on a table of cases.
#include <gtest/gtest.h>

#include <string>

#include "emulator/charset/caller_text.h"
#include "tests/callers/callers_fixture.h"

namespace {

struct typed_case {
  const char* name;
  std::string typed;
  bool utf8;
  std::string letters;  // when utf8
};

class TypedText : public ::testing::TestWithParam<typed_case> {};

TEST_P(TypedText, BecomesCodePage437) {
  const typed_case& c = GetParam();
  std::string out = "untouched";
  EXPECT_EQ(charset::utf8_to_cp437(c.typed, &out), c.utf8);
  EXPECT_EQ(out, c.utf8 ? c.letters : "untouched");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TypedText,
    ::testing::Values(
        typed_case{"Ascii", "hello, world", true, "hello, world"},
        typed_case{"Empty", "", true, ""},
        typed_case{"Letters", "caf\xc3\xa9 na\xc3\xafve", true, "caf\x82 na\x8bve"},
        typed_case{"NoSuchLetter", "5 \xe2\x82\xac and \xf0\x9f\x98\x80", true, "5 ? and ?"},
        typed_case{"BoxAndGreek", "\xe2\x95\x94\xce\xb1\xc3\x9f", true, "\xc9\xe0\xe1"},
        // The first code point past ASCII, and the first of three bytes.
        typed_case{"FirstPastAscii", "\xc2\x80", true, "?"},
        typed_case{"FirstOfThreeBytes", "\xe0\xa0\x80 \xe0\xa4\x85", true, "? ?"},
        typed_case{"LastOfThreeBytes", "\xef\xbf\xbd", true, "?"},
        typed_case{"Cp437Bytes", "caf\x82", false, ""},
        typed_case{"CutSequence", "caf\xc3", false, ""},
        typed_case{"Overlong", "\xc0\xaf", false, ""},
        typed_case{"Surrogate", "\xed\xa0\x80", false, ""},
        typed_case{"PastUnicode", "\xf4\x90\x80\x80", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostOutput, BecomesUtf8AndControlBytesStay) {
  std::string out;
  charset::cp437_to_utf8("\x1b[1m\xc9\xcd\xbb\r\n caf\x82 \x07\xff", &out);
  EXPECT_EQ(out, "\x1b[1m\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97\r\n caf\xc3\xa9 \x07\xc2\xa0");
}

TEST(TypedText, TheLastCharacterIsAWholeSequence) {
  EXPECT_EQ(charset::last_character_length(""), 0u);
  EXPECT_EQ(charset::last_character_length("ab"), 1u);
  EXPECT_EQ(charset::last_character_length("caf\xc3\xa9"), 2u);
  EXPECT_EQ(charset::last_character_length("\xe2\x82\xac"), 3u);
  EXPECT_EQ(charset::last_character_length("x\xf0\x9f\x98\x80"), 4u);
  EXPECT_EQ(charset::last_character_length("caf\x82"), 1u);  // no lead: one byte
}

class CallerLetters : public test::CallersFixture {
 protected:
  std::string screen_text() {
    const uint8_t* cells = emu::active_screen_cells();
    std::string s;
    for (int i = 0; i < screen_bytes; i += cell_bytes) s += static_cast<char>(cells[i]);
    return s;
  }
};

TEST_F(CallerLetters, AUtf8CallersLettersAreShownAndLoggedInTheHostsCodePage) {
  emu::press_key(key_alt_v);  // the monitor window on the console
  auto ann = in_teleconference("Ann"), bob = in_teleconference("Bob");
  // Bob's terminal speaks UTF-8 too, as his first letters beyond ASCII say.
  ASSERT_TRUE(bob->send_line("\xc3\xa0 bient\xc3\xb4t"));
  ASSERT_TRUE(wait_for(*ann, "Bob: "));
  bob->clear_text();
  ASSERT_TRUE(ann->send_line("caf\xc3\xa9 na\xc3\xafve \xe2\x82\xac"));
  ASSERT_TRUE(wait_for(*bob, "Ann: caf"));
  turns();
  EXPECT_NE(screen_text().find("caf\x82 na\x8bve ?"), std::string::npos) << screen_text();
  EXPECT_EQ(logged_data("caf\x82 na\x8bve ?"), 1u) << test::read_file("QD_VN.LOG");
  EXPECT_EQ(logged_data("\x85 bient\x93t"), 1u) << test::read_file("QD_VN.LOG");
  ASSERT_TRUE(wait_for(*bob, "Ann: caf\xc3\xa9 na\xc3\xafve ?\r\n")) << bob->text();
}

// Code page 437's letters 0x80 to 0x9F are C1 controls to an 8-bit terminal
// (0x9B is CSI): one caller's line reaches another whose terminal has not
// shown it reads UTF-8 with them as "?", in chat, a profile and a forum
// alike. The monitor and the log keep the letters as typed.
TEST_F(CallerLetters, ACallerWhoseBytesAreNotUtf8IsTakenAsCodePage437) {
  auto ann = in_teleconference("Ann"), bob = in_teleconference("Bob");
  bob->clear_text();
  const std::string typed =
      "caf\x82 \xc9\xcd\xbb \x9b"
      "2J\x9b"
      "31m";
  const std::string safe = "caf? \xc9\xcd\xbb ?2J?31m";
  ASSERT_TRUE(ann->send_line(typed));
  ASSERT_TRUE(wait_for(*bob, "Ann: " + safe + "\r\n")) << bob->text();
  EXPECT_EQ(logged_data(typed), 1u) << test::read_file("QD_VN.LOG");

  ASSERT_TRUE(ann->send_line("/profile"));
  ASSERT_TRUE(answer(*ann, "Your profile line: ", typed));
  ASSERT_TRUE(wait_for(*ann, "Profile saved."));
  bob->clear_text();
  ASSERT_TRUE(bob->send_line("/who"));
  ASSERT_TRUE(wait_for(*bob, " " + safe + "\r\n")) << bob->text();

  ASSERT_TRUE(ann->send_line("/x"));
  ASSERT_TRUE(answer(*ann, "Your choice: ", "F"));
  ASSERT_TRUE(answer(*ann, "Forum number (or X to go back): ", "1"));
  ASSERT_TRUE(answer(*ann, "Type a message to post it", typed));
  ASSERT_TRUE(wait_for(*ann, "Posted."));
  ASSERT_TRUE(bob->send_line("/x"));
  ASSERT_TRUE(answer(*bob, "Your choice: ", "F"));
  ASSERT_TRUE(answer(*bob, "Forum number (or X to go back): ", "1"));
  ASSERT_TRUE(wait_for(*bob, "[Ann] " + safe + "\r\n")) << bob->text();
  EXPECT_EQ(bob->raw().find('\x9b'), std::string::npos);
}

// The first line beyond ASCII decides for the whole call: one odd line
// later does not turn a UTF-8 caller into a code page 437 one, nor the other way.
TEST_F(CallerLetters, OneOddLineDoesNotChangeHowACallersLettersAreTaken) {
  auto ann = in_teleconference("Ann"), bob = in_teleconference("Bob");
  ASSERT_TRUE(ann->send_line("\xc3\xa0 bient\xc3\xb4t"));  // Ann speaks UTF-8
  ASSERT_TRUE(bob->send_line("caf\x82"));                  // Bob, code page 437
  ASSERT_TRUE(ann->send_line("odd \x82\x94 bytes"));
  ASSERT_TRUE(bob->send_line("\xc3\xa9t\xc3\xa9"));  // looks like UTF-8, is not Bob's
  ASSERT_TRUE(ann->send_line("caf\xc3\xa9 again"));
  ASSERT_TRUE(wait_for(*bob, "Ann: caf"));
  ASSERT_TRUE(wait_for(*bob, " again\r\n"));
  turns();
  EXPECT_EQ(logged_data("caf\x82 again"), 1u) << test::read_file("QD_VN.LOG");
  EXPECT_EQ(logged_data("\xc3\xa9t\xc3\xa9"), 1u) << test::read_file("QD_VN.LOG");
  // Bob's bytes as code page 437 letters, sent to Ann in UTF-8.
  EXPECT_TRUE(wait_for(*ann, "Bob: \xe2\x94\x9c\xe2\x8c\x90t\xe2\x94\x9c\xe2\x8c\x90\r\n"))
      << ann->text();
}

TEST_F(CallerLetters, BackspaceRubsOutAWholeUtf8Letter) {
  auto ann = in_teleconference("Ann"), bob = in_teleconference("Bob");
  ASSERT_TRUE(bob->send_line("\xc3\xa9t\xc3\xa9"));  // Bob speaks UTF-8
  ASSERT_TRUE(wait_for(*ann, "Bob: "));
  bob->clear_text();
  ASSERT_TRUE(ann->send_line("d\xc3\xa9j\xc3\xa0\x7f\xc3\xa0 vu"));
  ASSERT_TRUE(wait_for(*bob, "Ann: d\xc3\xa9j\xc3\xa0 vu\r\n")) << bob->text();
}

TEST_F(CallerLetters, APasswordIsComparedAsTyped) {
  const std::string password = "p\xc3\xa4ssw\xc3\xb6rd-42";
  auto c = connect();
  ASSERT_TRUE(sign_up(*c, "Ivy", password));
  ASSERT_TRUE(answer(*c, "Your choice: ", "G"));
  ASSERT_TRUE(wait_closed(*c));
  // The same letters in the host's code page are another password.
  auto other = connect();
  ASSERT_TRUE(answer(*other, "User-ID (or NEW): ", "Ivy"));
  ASSERT_TRUE(answer(*other, "Password: ", "p\x84ssw\x94rd-42"));
  ASSERT_TRUE(wait_for(*other, "Invalid password."));
  other->close();
  auto again = connect();
  ASSERT_TRUE(log_on(*again, "Ivy", password));
}

}  // namespace
