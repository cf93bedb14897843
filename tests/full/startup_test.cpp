// Start-up: the module record, the options, the teleconference look-up and
// the settings file, against the emulated host in a fresh directory.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "common/files.h"
#include "common/monitor_state.h"
#include "lifecycle/housekeeping.h"
#include "lifecycle/qd_vn.h"
#include "tests/support/fixture.h"
#include "tests/support/module_state.h"

namespace {

using test::read_file;
using test::write_file;

// Tests arrange their files first and then call _INIT__MON themselves, since start-up reads the
// files during that call.
class Startup : public test::HostFixture {};

// Log checks compare this text in full, so the number inside the message is part of what is
// expected.
const char* const no_settings_line =
    "qd_vn: XW_cfg_load(): line 212: Could not open \"QD_VN.CFG\" for reading!";

TEST_F(Startup, FreshDirectoryGivesDefaultsAndOneErrorLine) {
  _INIT__MON();

  // Equality with the whole file, rather than a search, is what proves there is one error entry
  // and no second one.
  EXPECT_EQ(read_file("QD_LOG.LOG"), test::error_log_header("QD_LOG.LOG", "Quadrel") +
                                         test::error_log_entry(no_settings_line));
  // The six words are in the order of the saved block: the second is the view, the fourth and
  // fifth are the two first-line values, and the last is the data pane height, whose default is 5.
  EXPECT_EQ(test::saved_words(), (std::vector<int16_t>{0, 0, 0, 0, 0, 5}));
  EXPECT_EQ(monitor_settings.version_audit, 1);
  EXPECT_EQ(monitor_settings.alternate_tc, 1);
  EXPECT_STREQ(teleconference_name, "Teleconference");
  EXPECT_EQ(settings_dirty, 0);
  EXPECT_NE(mcv_file, nullptr);
  // Defaults live only in memory: start-up neither creates the settings file nor marks the
  // settings as changed.
  EXPECT_FALSE(test::exists("QD_VN.CFG"));

  ASSERT_EQ(emu::registered_modules().size(), 1u);
  host_module* record = emu::registered_modules()[0];
  EXPECT_STREQ(record->description, "Vantor Monitor");
  // Slots are numbered from 1 here but stored from 0, so slot 3 is slots[2]. Slots without a
  // routine must be null.
  for (int slot = 1; slot <= 9; ++slot) {
    routine expected = slot == 3   ? host_status_default
                       : slot == 7 ? cleanup
                       : slot == 9 ? shutdown
                                   : nullptr;
    EXPECT_EQ(record->slots[slot - 1], expected) << "slot " << slot;
  }
  ASSERT_EQ(emu::audit_entries().size(), 1u);
  EXPECT_EQ(emu::audit_entries()[0].summary, "QD: Vantor v1.0");
  EXPECT_EQ(emu::audit_entries()[0].detail, "QD: Vantor: Version 1.0 Initializing!");
  EXPECT_EQ(emu::pending_timers(), 1u) << "the delayed start is asked for";
}

TEST_F(Startup, DescriptionIsCutToTheRecordsField) {
  write_file("QD_VN.MDF", "Description: 123456789012345678901234\n");
  _INIT__MON();
  EXPECT_STREQ(emu::registered_modules()[0]->description, "123456789012345678901234");
}

// What a settings file holds, and what start-up makes of it.
struct settings_case {
  const char* name;
  std::string contents;
  std::vector<int16_t> words;
  const char* error;  // the error-log message, or null for none
};

// Seven lines is the header length the loader reads past before the binary block; with six it
// reports a bad file.
std::string seven_lines() { return ":\n:\n:\n:\n:\n:\n:\n"; }

// Packs each word low byte first, as the settings file stores it: 40 becomes 28 00 and -3 becomes
// FD FF.
std::string block(std::initializer_list<int16_t> words) {
  std::string b;
  for (int16_t w : words) b += std::string{static_cast<char>(w & 0xFF), static_cast<char>(w >> 8)};
  return b;
}

class SettingsFile : public test::HostFixture,
                     public ::testing::WithParamInterface<settings_case> {};

// The file has to be written before _INIT__MON runs. Cases without an error expect an empty log
// text, and the dirty flag stays 0 even where start-up replaced the stored height.
TEST_P(SettingsFile, LoadsAsStartUpShould) {
  const settings_case& c = GetParam();
  write_file("QD_VN.CFG", c.contents);
  _INIT__MON();
  EXPECT_EQ(test::saved_words(), c.words);
  const std::string log = read_file("QD_LOG.LOG");
  if (c.error == nullptr) {
    EXPECT_EQ(log, "");
  } else {
    EXPECT_EQ(log,
              test::error_log_header("QD_LOG.LOG", "Quadrel") + test::error_log_entry(c.error));
  }
  EXPECT_EQ(settings_dirty, 0);
}

// The first line is 125 characters plus its newline, followed by six short lines, so the text
// still has seven lines although reading it takes eight reads.
std::string long_header_line() { return std::string(125, 'x') + "\n:\n:\n:\n:\n:\n:\n"; }

// ShortBlock keeps five bytes, 01 00 01 00 01, so the third word gets only its low byte and the
// missing bytes count as zero. In LongHeaderLine the leftover ":\n" is bytes 3A 0A, read as the
// word 0x0A3A; the block's words then shift by one place and its final 6 is never read. Heights 0,
// 4 and -3 become 5, while 20 and 25 are kept, as is a view of 2: start-up corrects only a height
// that is too low.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFile,
    ::testing::Values(
        settings_case{"SixLines",
                      ":\n:\n:\n:\n:\n:\n",
                      {0, 0, 0, 0, 0, 5},
                      "qd_vn: XW_cfg_load(): line 209: Bad configuration file?"},
        settings_case{"Empty",
                      "",
                      {0, 0, 0, 0, 0, 5},
                      "qd_vn: XW_cfg_load(): line 209: Bad configuration file?"},
        settings_case{"NoBlock", seven_lines(), {0, 0, 0, 0, 0, 5}, nullptr},
        settings_case{"ShortBlock",
                      seven_lines() + block({1, 1, 1}).substr(0, 5),
                      {1, 1, 1 & 0xFF, 0, 0, 5},
                      nullptr},
        settings_case{"WholeBlock",
                      seven_lines() + block({1, 0, 1, 7, 40, 12}),
                      {1, 0, 1, 7, 40, 12},
                      nullptr},
        // 125 characters take two reads, so the seventh read is the header's
        // sixth line and the block starts inside the header.
        settings_case{"LongHeaderLine",
                      long_header_line() + block({1, 2, 3, 4, 5, 6}),
                      {0x0A3A, 1, 2, 3, 4, 5},
                      nullptr},
        settings_case{
            "HeightZero", seven_lines() + block({0, 0, 0, 0, 0, 0}), {0, 0, 0, 0, 0, 5}, nullptr},
        settings_case{
            "HeightFour", seven_lines() + block({0, 0, 0, 0, 0, 4}), {0, 0, 0, 0, 0, 5}, nullptr},
        settings_case{"HeightNegative",
                      seven_lines() + block({0, 0, 0, 0, 0, -3}),
                      {0, 0, 0, 0, 0, 5},
                      nullptr},
        settings_case{"HeightTwenty",
                      seven_lines() + block({0, 0, 0, 0, 0, 20}),
                      {0, 0, 0, 0, 0, 20},
                      nullptr},
        settings_case{"HeightTwentyFiveLeftForTheDelayedStart",
                      seven_lines() + block({0, 0, 0, 0, 0, 25}),
                      {0, 0, 0, 0, 0, 25},
                      nullptr},
        settings_case{"ViewTwoPassesStartUp",
                      seven_lines() + block({0, 2, 0, 0, 0, 5}),
                      {0, 2, 0, 0, 0, 5},
                      nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Startup, OptionThreeNoWritesNoAuditEntry) {
  // Option 3 sets version_audit and option 4 sets alternate_tc. With the former at NO, start-up
  // adds nothing to the audit trail.
  write_file("QD_VN.MCV", "3 VNAUDIT NO\n4 VNALTTC YES\n");
  _INIT__MON();
  EXPECT_EQ(monitor_settings.version_audit, 0);
  EXPECT_TRUE(emu::audit_entries().empty());
}

TEST_F(Startup, TeleconferenceFoundByTheOlderDescriptionFile) {
  test::write_file("GALTLC.MDF", "Description: Tele Older\n");
  // The fixture provides GALETL.MDF, so it must be removed before the name can come from
  // GALTLC.MDF. The option stays on because one of the two files was found.
  ASSERT_EQ(std::remove("GALETL.MDF"), 0);
  _INIT__MON();
  EXPECT_STREQ(teleconference_name, "Tele Older");
  EXPECT_EQ(monitor_settings.alternate_tc, 1);
}

TEST_F(Startup, NoTeleconferenceSwitchesTheOptionOff) {
  ASSERT_EQ(std::remove("GALETL.MDF"), 0);
  _INIT__MON();
  EXPECT_EQ(monitor_settings.alternate_tc, 0);
  EXPECT_STREQ(teleconference_name, "");
  // The order of the entries matters: the teleconference look-up reports before the settings file
  // is loaded.
  EXPECT_EQ(
      read_file("QD_LOG.LOG"),
      test::error_log_header("QD_LOG.LOG", "Quadrel") +
          test::error_log_entry("init_MON(): No Teleconference found. Option VNALTTC disabled!") +
          test::error_log_entry(no_settings_line));
}

// The description file is missing here too, but with the option at NO the look-up is skipped and
// nothing is reported. The log is searched rather than compared because the absent settings file
// still leaves its own entry.
TEST_F(Startup, OptionFourNoLooksForNoTeleconference) {
  write_file("QD_VN.MCV", "3 VNAUDIT YES\n4 VNALTTC NO\n");
  ASSERT_EQ(std::remove("GALETL.MDF"), 0);
  _INIT__MON();
  EXPECT_EQ(monitor_settings.alternate_tc, 0);
  EXPECT_STREQ(teleconference_name, "");
  EXPECT_EQ(read_file("QD_LOG.LOG").find("No Teleconference"), std::string::npos);
}

TEST_F(Startup, SaveThenLoadGivesTheSameSixWords) {
  const std::vector<int16_t> words = {1, 1, 1, 30, -7, 17};
  settings_words written = {1, 1, 1, {30, -7}, 17, 1, 1};
  // The size 12 covers six 16-bit words, up to and including the pane height. The two option words
  // that follow in the structure are neither saved nor loaded.
  ASSERT_EQ(XW_cfg_save("QD_VN.CFG", &written, 12), 1);
  EXPECT_EQ(read_file("QD_VN.CFG"), test::settings_file_for(words));

  // Filling the target with 9 makes each loaded word visible and shows where loading stops.
  settings_words read = {9, 9, 9, {9, 9}, 9, 9, 9};
  ASSERT_EQ(XW_cfg_load("QD_VN.CFG", &read, 12), 1);
  EXPECT_EQ(std::memcmp(&read, &written, 12), 0);
  EXPECT_EQ(read.version_audit, 9) << "words beyond the block are untouched";
}

TEST_F(Startup, SaveIntoAnUnwritablePathFails) {
  // A directory under the file's name makes opening it for writing fail whatever the user's
  // permissions are.
  ASSERT_EQ(mkdir("QD_VN.CFG", 0755), 0);
  settings_words s = {};
  EXPECT_EQ(XW_cfg_save("QD_VN.CFG", &s, 12), 0);
  // _INIT__MON has not run in this test, and the message is looked for in XW_LOG.LOG instead of
  // QD_LOG.LOG.
  EXPECT_NE(read_file("XW_LOG.LOG")
                .find("qd_vn: XW_cfg_save(): line 186: Could not open \"QD_VN.CFG\" for writing!"),
            std::string::npos);
}

// A failed load does not keep the caller's old values: the 12 bytes asked for are zeroed, so
// defaults have to be applied afterwards. Words past that size keep their 7.
TEST_F(Startup, FailedLoadLeavesTheBlockZero) {
  settings_words s = {1, 1, 1, {1, 1}, 1, 7, 7};
  EXPECT_EQ(XW_cfg_load("NOSUCH.CFG", &s, 12), 0);
  // The OR of the six words is zero only if each of them is zero.
  EXPECT_EQ(s.log_to_disk | s.view | s.channel_numbers | s.first_line[0] | s.first_line[1] |
                s.data_pane_height,
            0);
  EXPECT_EQ(s.version_audit, 7);
}

// A directory counts as absent, the same answer as for a name that does not exist.
TEST_F(Startup, FileExistsFindsPlainFilesOnly) {
  write_file("PLAIN.TXT", "x");
  ASSERT_EQ(mkdir("ADIR", 0755), 0);
  EXPECT_EQ(file_exists("PLAIN.TXT"), 1);
  EXPECT_EQ(file_exists("ADIR"), 0);
  EXPECT_EQ(file_exists("MISSING"), 0);
}

}  // namespace
