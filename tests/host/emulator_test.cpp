// The emulated host's own services that the module relies on.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/control.h"
#include "emulator/log_on_control.h"
#include "emulator/serial_control.h"
#include "emulator/tele_control.h"
#include "host/galetl.h"
#include "host/galgsbl.h"
#include "host/galmsg.h"
#include "host/majorbbs.h"
#include "tests/support/fixture.h"

namespace {

// Checks the emulated host from both sides: the services a module calls, such as streams, date
// texts and channel statuses, are compared with state that the emu:: controls set up. The clock
// moves by the amounts a test passes to advance_ms or advance_seconds, so timers, deadlines and
// the nightly cleanup can be tested to the exact moment. Callbacks handed to the host are plain
// functions here, so they record their runs in namespace-level counters. The MCV and MDF parser
// tests at the end need no host and feed whole texts straight to the parsers.
class Emulator : public test::HostFixture {};

TEST_F(Emulator, TextStreamsTranslateNothing) {
  const char block[] = {'a', 0x0A, 0x0D, 0x1A, 0x00, 'z'};
  host_stream* out = open_stream("BLOCK.DAT", "wt");
  ASSERT_NE(out, nullptr);
  stream_printf(out, "line\n");
  EXPECT_EQ(stream_write(block, sizeof block, 1, out), 1u);
  EXPECT_EQ(stream_flush(out), 0);
  EXPECT_EQ(test::read_file("BLOCK.DAT"), "line\n" + std::string(block, sizeof block))
      << "in the file once flushed";
  EXPECT_EQ(stream_seek(out, 1, SEEK_SET), 0);
  stream_printf(out, "I");
  close_stream(out);
  EXPECT_EQ(test::read_file("BLOCK.DAT"), "lIne\n" + std::string(block, sizeof block));
  EXPECT_EQ(stream_flush(nullptr), -1);
  EXPECT_EQ(stream_seek(nullptr, 0, SEEK_SET), -1);

  host_stream* in = open_stream("BLOCK.DAT", "t");
  ASSERT_EQ(in, nullptr) << "a mode must say read, write or append";
  in = open_stream("BLOCK.DAT", "rt");
  ASSERT_NE(in, nullptr);
  char line[16];
  ASSERT_NE(stream_gets(line, sizeof line, in), nullptr);
  EXPECT_STREQ(line, "lIne\n");
  char back[sizeof block];
  EXPECT_EQ(stream_read(back, 1, sizeof back, in), sizeof back);
  EXPECT_EQ(std::memcmp(back, block, sizeof block), 0);
  close_stream(in);
}

// A watched stream's lines reach the watcher whole, split across writes or
// many to a write; one that never ends is kept at most 64 KiB, as vantor-log
// reads a log, and the lines after it come as ever.
TEST_F(Emulator, WatchedLinesComeWholeAndAnEndlessOneIsCut) {
  std::vector<std::string> lines;
  emu::watch_written_lines("WATCHED.LOG", [&](std::string_view line) { lines.emplace_back(line); });
  host_stream* out = open_stream("WATCHED.LOG", "a");
  ASSERT_NE(out, nullptr);
  stream_printf(out, "one\ntw");
  stream_flush(out);
  stream_printf(out, "o\nthree\n");
  stream_flush(out);
  const std::string endless(200 * 1024, 'x');
  for (int i = 0; i < 4; ++i) {
    stream_write(endless.data(), 1, endless.size(), out);
    stream_flush(out);
  }
  stream_printf(out, "\nfour\n");
  close_stream(out);
  emu::watch_written_lines({}, nullptr);
  const std::vector<std::string> expected = {"one", "two", "three", std::string(64 * 1024, 'x'),
                                             "four"};
  EXPECT_EQ(lines, expected);
}

TEST_F(Emulator, FindingANormalFileSkipsDirectories) {
  test::write_file("FILE.TXT", "x");
  ASSERT_EQ(mkdir("DIR.TXT", 0755), 0);
  // find_file gives nonzero for a match and zero for none, the reverse of delete_file, where zero
  // means success.
  EXPECT_NE(find_file("FILE.TXT", 0), 0);
  EXPECT_EQ(find_file("DIR.TXT", 0), 0);
  EXPECT_EQ(find_file("NONE.TXT", 0), 0);
}

TEST_F(Emulator, DeletingRemovesFilesButNeverADirectory) {
  test::write_file("FILE.TXT", "x");
  ASSERT_EQ(mkdir("EMPTY.DIR", 0755), 0);
  EXPECT_EQ(delete_file("FILE.TXT"), 0);
  EXPECT_EQ(find_file("FILE.TXT", 0), 0);
  EXPECT_NE(delete_file("EMPTY.DIR"), 0);
  // The nonzero result alone does not prove that the directory survived, so stat looks for it on
  // disk.
  struct stat info;
  EXPECT_EQ(stat("EMPTY.DIR", &info), 0) << "the empty directory must stay";
  EXPECT_NE(delete_file("NONE.TXT"), 0);
}

TEST_F(Emulator, DateAndTimeTextsHaveFixedWidths) {
  EXPECT_STREQ(date_text(today()), "22-Dec-26");
  EXPECT_STREQ(time_text(now()), "12:00:00");
  // The step has an even number of seconds because a packed time counts in units of two: 12:00:00
  // plus 3:25:42 is 15:25:42 without rounding.
  emu::advance_seconds(3 * 3600 + 25 * 60 + 42);
  EXPECT_STREQ(time_text(now()), "15:25:42");
  EXPECT_EQ(std::strlen(date_text(0)), 9u) << "even a damaged date value";
  // Packed values at their edges, damaged ones too.
  const struct {
    // The same 16 bits are read once as a date (7 bits of years from 1980, 4 of month, 5 of day)
    // and once as a time (5 bits of hours, 6 of minutes, 5 of two-second units). The second case
    // is 9769: as a time 4 * 2048 + 49 * 32 + 9, so 04:49:18. A month outside 1 to 12 shows as
    // three question marks, escaped in the literals because two of them before a hyphen form a
    // trigraph.
    uint16_t packed;
    const char *date, *time;
  } cases[] = {
      {0, "00-?\?\?-80", "00:00:00"},
      {(19 << 9) | (1 << 5) | 9, "09-Jan-99", "04:49:18"},
      {(20 << 9) | (12 << 5) | 31, "31-Dec-00", "05:12:62"},
      {0xFFFF, "31-?\?\?-07", "31:63:62"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(date_text(c.packed), c.date) << c.packed;
    EXPECT_STREQ(time_text(c.packed), c.time) << c.packed;
  }
}

TEST_F(Emulator, TextsAreAlwaysBounded) {
  char small[5];
  copy_text(small, "abcdefgh", sizeof small);
  EXPECT_STREQ(small, "abcd");
  copy_text(small, nullptr, sizeof small);
  EXPECT_STREQ(small, "");
  EXPECT_STREQ(format_text("%s-%d", "x", 7), "x-7");
  EXPECT_EQ(std::strlen(format_text("%2000d", 1)), 1023u);
  EXPECT_NE(texts_equal("Tele", "Tele"), 0);
  EXPECT_EQ(texts_equal("Tele", "tele"), 0);
  // No text is equal only to no text.
  EXPECT_EQ(texts_equal(nullptr, "Tele"), 0);
  EXPECT_EQ(texts_equal("Tele", nullptr), 0);
  EXPECT_NE(texts_equal(nullptr, nullptr), 0);
  EXPECT_EQ(text_length(nullptr), 0u);
  EXPECT_EQ(text_length("Tele"), 4u);
  char bytes[4] = {'a', 'b', 'c', 'd'};
  fill_bytes(nullptr, sizeof bytes, 0);
  copy_bytes(nullptr, bytes, sizeof bytes);
  copy_bytes("xy", nullptr, 2);
  copy_bytes("xy", bytes + 1, 2);
  EXPECT_EQ(std::string(bytes, 4), "axyd");
  fill_bytes(bytes, 2, '-');
  EXPECT_EQ(std::string(bytes, 4), "--yd");
}

// Each callback writes its own number at the next free place, so the array shows the order of the
// runs. It has room for the four callbacks of the timer test and no more.
int order_seen[4];
int calls = 0;
void first() { order_seen[calls++] = 1; }
void second() { order_seen[calls++] = 2; }
// Has static lifetime because register_module is given its address. Its slots start out empty, and
// the cleanup test fills slot 6.
host_module fake_module = {"Fake", {}};
int cleanups = 0;
void count_cleanup() { ++cleanups; }

// The host's own deadlines run on the same clock, in order among the
// module's timers, and are no timers of the module's.
TEST_F(Emulator, TimersAndTheHostsDeadlinesRunInOrderWhenTheClockPassesThem) {
  const int64_t start = emu::clock_ms();
  // Registered in the reverse of their due order, so the order seen below must come from the times
  // and not from the calls.
  call_after(2, second);
  call_after(1, first);
  emu::at_clock(start + 1500, [] { order_seen[calls++] = 3; });
  emu::at_clock(start - 10, [] { order_seen[calls++] = 4; });  // past: at the next move
  // Four callbacks are waiting, but the two set with at_clock are not counted.
  EXPECT_EQ(emu::pending_timers(), 2u);
  // One millisecond short of the first timer: just the deadline that was already past runs. The
  // five seconds that follow cross 1000, 1500 and 2000 ms in a single move, and the callbacks must
  // still run in that order.
  emu::advance_ms(999);
  EXPECT_EQ(calls, 1);
  emu::advance_seconds(5);
  ASSERT_EQ(calls, 4);
  EXPECT_EQ(order_seen[0], 4);
  EXPECT_EQ(order_seen[1], 1);
  EXPECT_EQ(order_seen[2], 3);
  EXPECT_EQ(order_seen[3], 2);
  EXPECT_EQ(emu::pending_timers(), 0u);
}

TEST_F(Emulator, EventStatusesThatFindTheQueueFullAreReportedAfterIt) {
  emu::set_channels(4);
  size_t queued = 0;
  while (emu::queue_status(1, status_housekeeping)) ++queued;
  EXPECT_FALSE(emu::queue_status(1, status_output_aborted));
  EXPECT_FALSE(emu::queue_status(1, status_output_overflow));
  EXPECT_FALSE(emu::queue_status(1, status_output_aborted)) << "kept aside once";
  ASSERT_TRUE(emu::drop_carrier(1));
  EXPECT_EQ(emu::pending_statuses(1), queued + 3);
  for (size_t i = 0; i < queued; ++i) ASSERT_EQ(_BTUSTS(1), status_housekeeping);
  EXPECT_EQ(_BTUSTS(1), status_output_aborted);
  EXPECT_EQ(_BTUSTS(1), status_output_overflow);
  EXPECT_EQ(_BTUSTS(1), status_lost_carrier) << "last, as always";
  EXPECT_EQ(_BTUSTS(1), status_nothing_pending);
}

// A caller's flood of Ctrl-O fills no more of the status queue than its
// share: the host's own statuses still find room, queued in their turn, and
// every abort is reported after them.
TEST_F(Emulator, ACtrlOFloodLeavesRoomForTheHostsOwnStatuses) {
  emu::set_channels(4);
  const int16_t caller = emu::attach_caller();
  ASSERT_GE(caller, 0);
  while (_BTUSTS(caller) != status_nothing_pending) {
  }
  // The channel takes aborts while its caller's share of the queue lasts.
  const std::string flood(300, '\x0f');
  const size_t taken = emu::receive_bytes(caller, flood.data(), flood.size());
  ASSERT_LT(taken, flood.size());
  EXPECT_TRUE(emu::queue_status(caller, status_housekeeping));
  EXPECT_TRUE(emu::queue_status(caller, status_output_empty));
  size_t aborts = 0, housekeeping = 0, empty = 0;
  for (int16_t s; (s = _BTUSTS(caller)) != status_nothing_pending;) {
    aborts += s == status_output_aborted;
    housekeeping += s == status_housekeeping;
    empty += s == status_output_empty;
  }
  EXPECT_EQ(housekeeping, 1u);
  EXPECT_EQ(empty, 1u);
  EXPECT_EQ(aborts, taken);
}

// A transport's call with no channel, or with no bytes, is taken as done and
// touches no channel; a channel that is not there has no password work.
TEST_F(Emulator, SerialCallsWithNoChannelOrNoBytesDoNothing) {
  emu::set_channels(4);
  const int16_t caller = emu::attach_caller();
  ASSERT_GE(caller, 0);
  const size_t pending = emu::pending_statuses(caller);
  char into[16];
  for (int16_t user : {int16_t{-1}, int16_t{4}, int16_t{emu::max_channels}}) {
    EXPECT_EQ(emu::receive_bytes(user, "typed\r", 6), 6u) << user;
    EXPECT_EQ(emu::take_output(user, into, sizeof into), 0u) << user;
    EXPECT_EQ(emu::output_pending(user), 0u) << user;
    EXPECT_FALSE(emu::password_work_pending(user)) << user;
    EXPECT_FALSE(emu::give_up_password_work(user)) << user;
  }
  const size_t output = emu::output_pending(caller);
  for (int16_t user : {int16_t{-1}, int16_t{4}, int16_t{emu::max_channels}})
    emu::send_output(user, "sent", 4);
  emu::send_output(caller, nullptr, 4);
  EXPECT_EQ(emu::output_pending(caller), output);
  EXPECT_EQ(emu::receive_bytes(caller, nullptr, 6), 6u);
  EXPECT_FALSE(emu::log_on(-1, "Ann", "pass")) << "no channel";
  EXPECT_FALSE(emu::type_password(caller, "pass")) << "not at a password prompt";
  EXPECT_EQ(emu::take_output(caller, nullptr, 16), 0u);
  EXPECT_EQ(emu::pending_statuses(caller), pending);
}

TEST_F(Emulator, NightlyCleanupComesAtItsTimeOncADay) {
  // The slot is filled before the module is registered, and slot 6 is the one the host calls for
  // the nightly cleanup.
  fake_module.slots[6] = count_cleanup;
  register_module(&fake_module);
  emu::set_cleanup_time(13 * 60 + 30);  // the test day starts at noon
  // Noon plus 89 minutes is 13:29, one minute early. The next 60 seconds reach 13:30, and a
  // further 24 hours reach it once more.
  emu::advance_seconds(89 * 60);
  EXPECT_EQ(cleanups, 0);
  emu::advance_seconds(60);
  EXPECT_EQ(cleanups, 1);
  emu::advance_seconds(24 * 3600);
  EXPECT_EQ(cleanups, 2);
}

// At the very moment of the nightly cleanup a timer due then runs after it.
int cleanups_seen_by_timer = -1;
void note_cleanups() { cleanups_seen_by_timer = cleanups; }

TEST_F(Emulator, ATimerDueAtTheCleanupsMomentRunsAfterIt) {
  fake_module.slots[6] = count_cleanup;
  register_module(&fake_module);
  emu::set_cleanup_time(12 * 60 + 1);  // the test day starts at noon
  call_after(60, note_cleanups);
  emu::advance_seconds(61);
  EXPECT_EQ(cleanups, 1);
  EXPECT_EQ(cleanups_seen_by_timer, 1);
}

TEST_F(Emulator, BundledDefaultsNeverOverwriteTheSysopsFiles) {
  test::write_file("QD_VN.MCV", "3 VNAUDIT NO\n");
  std::remove("QD_VN.MDF");
  std::string error;
  ASSERT_TRUE(emu::open_directory(dir, &error)) << error;
  EXPECT_EQ(test::read_file("QD_VN.MCV"), "3 VNAUDIT NO\n");
  EXPECT_NE(test::read_file("QD_VN.MDF").find("Description: Vantor Monitor"), std::string::npos);
  EXPECT_EQ(test::read_file("QD_VN.BIN").size(), size_t{screen_bytes});
}

// The records a module reads, at the offsets it reads them.
TEST_F(Emulator, TeleconferenceAndForumData) {
  ASSERT_TRUE(emu::set_tele_channel(3, 0xBEEF));
  const uint8_t* element = static_cast<const uint8_t*>(array_element(tele_users, 3));
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element[tele_channel_word_offset] | (element[tele_channel_word_offset + 1] << 8),
            0xBEEF);
  EXPECT_EQ(array_element(tele_users, emu::tele_user_slots), nullptr);
  EXPECT_FALSE(emu::set_tele_channel(-1, 1));
  // Both bytes of the word count: 0xEFBE and 0x00EF are other channels.
  ASSERT_TRUE(emu::set_tele_channel(255, 0xBEEF));
  ASSERT_TRUE(emu::set_tele_channel(7, 0xEFBE));
  ASSERT_TRUE(emu::set_tele_channel(8, 0x00EF));
  int16_t on_channel[emu::tele_user_slots];
  ASSERT_EQ(emu::users_on_tele_channel(0xBEEF, on_channel), 2);
  EXPECT_EQ(on_channel[0], 3);
  EXPECT_EQ(on_channel[1], 255);
  const int last_channel = tele_channel_records - 1;
  ASSERT_TRUE(emu::set_tele_channel_name(last_channel, "Lobby"));
  EXPECT_STREQ(reinterpret_cast<const char*>(tele_channels + last_channel * tele_channel_bytes),
               "Lobby");
  EXPECT_FALSE(emu::set_tele_channel_name(tele_channel_records, "x"));
  ASSERT_TRUE(emu::set_forum_name(42, "Forum"));
  EXPECT_STREQ(reinterpret_cast<const char*>(forum_record(42) + forum_name_offset), "Forum");
  EXPECT_STREQ(reinterpret_cast<const char*>(forum_record(-3) + forum_name_offset), "");
  EXPECT_STREQ(reinterpret_cast<const char*>(forum_record(forum_records) + forum_name_offset), "");
  EXPECT_EQ(forum_record(forum_records), forum_record(-3)) << "the one empty record";
  EXPECT_EQ(emu::tele_channel(emu::tele_user_slots), 0);
  EXPECT_FALSE(emu::set_tele_channel(emu::tele_user_slots, 1));
  // A name as long as the field or longer keeps its terminator.
  ASSERT_TRUE(emu::set_forum_name(43, "Next"));
  for (size_t length : {size_t{forum_name_bytes - 1}, size_t{forum_name_bytes}, size_t{200}}) {
    ASSERT_TRUE(emu::set_forum_name(42, std::string(length, 'n')));
    EXPECT_EQ(std::string(emu::forum_name(42)), std::string(forum_name_bytes - 1, 'n')) << length;
    EXPECT_STREQ(emu::forum_name(43), "Next");
  }
}

// An account is added only with a user-ID a caller could type at the prompt
// and a password the sign-up would take.
TEST_F(Emulator, AccountsAreAddedOnlyWithAGoodUserIdAndPassword) {
  emu::use_light_password_hashes(true);
  const struct {
    std::string user_id, password;
    bool added;
  } cases[] = {
      {"Ann", "pass", true},
      {"Bob Two", std::string(127, 'p'), true},
      {std::string(29, 'z'), "pass", true},
      {"Cy", "", false},
      {"Di", std::string(128, 'p'), false},
      {"", "pass", false},
      {std::string(30, 'z'), "pass", false},
      {"a:b", "pass", false},
      {" Lead", "pass", false},
      {"Trail ", "pass", false},
      {"   ", "pass", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(emu::add_account(c.user_id, c.password.c_str()), c.added)
        << "\"" << c.user_id << "\" with " << c.password.size() << " characters";
  }
}

// Shared by both parser suites. The name becomes part of the test's name, so it must be unique
// within its suite and hold letters, digits or underscores.
struct parse_case {
  const char* name;
  std::string text;
  std::string error;  // "" when the text is good
};

class McvReader : public ::testing::TestWithParam<parse_case> {};

TEST_P(McvReader, AcceptsOrNamesTheLine) {
  std::vector<std::pair<int, bool>> options;
  std::string error;
  bool ok = emu::parse_mcv("QD_VN.MCV", GetParam().text, &options, &error);
  // The result and the message must agree: success leaves the error empty, and failure gives
  // exactly the expected text.
  EXPECT_EQ(ok, GetParam().error.empty());
  EXPECT_EQ(error, GetParam().error);
}

// The good text covers a comment line, a blank line, a lower-case value and a comment after a
// value. The binary case passes its length of 9 because the NUL inside would otherwise end the
// string after two characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, McvReader,
    ::testing::Values(parse_case{"Good", "# c\n\n3 VNAUDIT YES\n4 VNALTTC no # comment\n", ""},
                      parse_case{"NotYesOrNo", "3 VNAUDIT 1\n",
                                 "QD_VN.MCV line 1: option 3 must be YES or NO, not \"1\""},
                      parse_case{"NoNumber", "VNAUDIT YES\n",
                                 "QD_VN.MCV line 1: option number \"VNAUDIT\" is not 1 to 999"},
                      parse_case{"Twice", "3 A YES\n3 B NO\n",
                                 "QD_VN.MCV line 2: option 3 is set twice"},
                      parse_case{"Missing", "3 VNAUDIT\n",
                                 "QD_VN.MCV line 1: expected \"<number> <NAME> YES|NO\""},
                      parse_case{"Trailing", "3 VNAUDIT YES extra\n",
                                 "QD_VN.MCV line 1: expected \"<number> <NAME> YES|NO\""},
                      parse_case{"Binary", std::string("3 \0\xff YES\n", 9),
                                 "QD_VN.MCV line 1: option 3 needs a name of letters and digits"}),
    [](const auto& info) { return std::string(info.param.name); });

class MdfReader : public ::testing::TestWithParam<parse_case> {};

TEST_P(MdfReader, AcceptsOrNamesTheLine) {
  std::string description, error;
  bool ok = emu::parse_mdf("X.MDF", GetParam().text, &description, &error);
  EXPECT_EQ(ok, GetParam().error.empty());
  EXPECT_EQ(error, GetParam().error);
}

// The description of 25 characters is one above the limit. A missing description belongs to no
// line, so that message names just the file.
INSTANTIATE_TEST_SUITE_P(
    Cases, MdfReader,
    ::testing::Values(parse_case{"Good", "# c\nDescription: Teleconference\n", ""},
                      parse_case{"NoColon", "Description\n",
                                 "X.MDF line 1: expected \"Description: <text>\""},
                      parse_case{"UnknownKey", "Name: x\n", "X.MDF line 1: unknown key \"Name\""},
                      parse_case{"TooLong", "Description: " + std::string(25, 'x') + "\n",
                                 "X.MDF line 1: the description must have 1 to 24 characters"},
                      parse_case{"Twice", "Description: a\nDescription: b\n",
                                 "X.MDF line 2: a second Description"},
                      parse_case{"None", "# nothing\n", "X.MDF: no \"Description:\" line"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
