// The periodic save, the nightly rotation of the activity log and the
// shutdown, on the emulated host's clock.
#include "lifecycle/housekeeping.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "common/monitor_state.h"
#include "lifecycle/qd_vn.h"
#include "logs/activity_log.h"
#include "tests/support/fixture.h"
#include "tests/support/module_state.h"

namespace {

using test::exists;
using test::read_file;
using test::read_lines;

class Housekeeping : public test::HostFixture {
 protected:
  void start() {
    _INIT__MON();
    emu::set_audit_echo(false);
  }
  bool audited(const std::string& summary) {
    for (const auto& e : emu::audit_entries())
      if (e.summary == summary) return true;
    return false;
  }
};

TEST_F(Housekeeping, CleanupRotatesTheLogRewritingOnlyLinesTwoAndFive) {
  start();
  for (int i = 0; i < 5; ++i) log_activity("QD_VN.LOG", "Caller", i, 11, "<Lost Carrier>");
  const std::string before = read_file("QD_VN.LOG");

  cleanup();

  EXPECT_FALSE(exists("QD_VN.LOG"));
  const std::string after = read_file("QD_VN.OLD");
  ASSERT_EQ(after.size(), before.size());
  std::vector<std::string> old_lines = read_lines("QD_VN.OLD");
  EXPECT_EQ(old_lines[1], ": File: QD_VN.OLD   ");
  EXPECT_EQ(old_lines[4], (": Comments: Yesterday's log file from the Vantor's monitor window." +
                           std::string(75, ' '))
                              .substr(0, 75));
  // Every other byte is where it was.
  const size_t line2 = before.find('\n') + 1;
  const size_t line3 = before.find('\n', line2) + 1;
  size_t line5 = line3;
  for (int i = 0; i < 2; ++i) line5 = before.find('\n', line5) + 1;
  const size_t line6 = before.find('\n', line5) + 1;
  EXPECT_EQ(after.substr(0, line2), before.substr(0, line2));
  EXPECT_EQ(after.substr(line3, line5 - line3), before.substr(line3, line5 - line3));
  EXPECT_EQ(after.substr(line6), before.substr(line6));
  EXPECT_TRUE(audited("QD: Vantor: Clean up!"));
  EXPECT_EQ(read_file("QD_LOG.LOG").find("cleanup()"), std::string::npos);

  log_activity("QD_VN.LOG", "Caller", 1, 3, "after");
  EXPECT_EQ(read_lines("QD_VN.LOG")[1], ": File: QD_VN.LOG   ") << "a fresh header";
}

TEST_F(Housekeeping, CleanupWithoutALogLeavesNeitherFile) {
  start();
  test::write_file("QD_VN.OLD", "the day before\n");
  cleanup();
  EXPECT_FALSE(exists("QD_VN.LOG"));
  EXPECT_FALSE(exists("QD_VN.OLD"));
  EXPECT_EQ(read_file("QD_LOG.LOG").find("cleanup()"), std::string::npos);
}

TEST_F(Housekeeping, CleanupOfAShortLogWritesTheLinesAtItsEnd) {
  start();
  test::write_file("QD_VN.LOG", ":\nshort\n");
  cleanup();
  EXPECT_EQ(read_file("QD_VN.OLD"),
            ":\n: File: QD_VN.OLD   \n" +
                (": Comments: Yesterday's log file from the Vantor's monitor window." +
                 std::string(75, ' '))
                    .substr(0, 75) +
                "\n");
}

// A QD_VN.OLD that cannot be removed or replaced (here a directory with a
// file in it) must not cost the day's log.
TEST_F(Housekeeping, CleanupKeepsALogThatFailedToRotate) {
  start();
  ASSERT_EQ(mkdir("QD_VN.OLD", 0755), 0);
  test::write_file("QD_VN.OLD/keep", "x");
  log_activity("QD_VN.LOG", "Caller", 1, 3, "precious");
  const std::string day = read_file("QD_VN.LOG");

  cleanup();

  EXPECT_EQ(read_file("QD_VN.LOG"), day);
  EXPECT_NE(
      read_file("QD_LOG.LOG")
          .find("qd_vn: cleanup(): line 1629: Could not rename \"QD_VN.LOG\" to \"QD_VN.OLD\"!"),
      std::string::npos);
}

TEST_F(Housekeeping, WithoutVersionAuditNoCleanupOrShutdownEntries) {
  test::write_file("QD_VN.MCV", "3 VNAUDIT NO\n4 VNALTTC NO\n");
  start();
  log_activity("QD_VN.LOG", "Caller", 1, 3, "x");
  cleanup();
  shutdown();
  EXPECT_TRUE(emu::audit_entries().empty());
  EXPECT_TRUE(exists("QD_VN.OLD"));
  EXPECT_TRUE(exists("QD_VN.CFG"));
}

TEST_F(Housekeeping, PeriodicSaveWritesOnlyWhenDirty) {
  start();
  periodic_save();
  EXPECT_FALSE(exists("QD_VN.CFG")) << "nothing changed";

  monitor_settings.channel_numbers = 1;
  settings_dirty = 1;
  emu::advance_seconds(60);
  EXPECT_FALSE(exists("QD_VN.CFG")) << "not before 61 seconds";
  emu::advance_seconds(1);
  EXPECT_EQ(read_file("QD_VN.CFG"), test::settings_file_for({0, 0, 1, 0, 0, 5}));
  EXPECT_EQ(settings_dirty, 0);

  ASSERT_EQ(std::remove("QD_VN.CFG"), 0);
  emu::advance_seconds(61 * 3);
  EXPECT_FALSE(exists("QD_VN.CFG")) << "no change, no write";
}

TEST_F(Housekeeping, AFailedPeriodicSaveStillClearsTheFlag) {
  start();
  ASSERT_EQ(mkdir("QD_VN.CFG", 0755), 0);
  settings_dirty = 1;
  periodic_save();
  EXPECT_EQ(settings_dirty, 0);
  EXPECT_NE(read_file("QD_LOG.LOG").find("XW_cfg_save(): line 186"), std::string::npos);
}

TEST_F(Housekeeping, ShutdownAlwaysSavesAndResetsTheErrorLog) {
  start();
  monitor_settings.first_line[0] = 32;  // as PgDn leaves it: not dirty
  ASSERT_EQ(settings_dirty, 0);
  shutdown();
  EXPECT_EQ(read_file("QD_VN.CFG"), test::settings_file_for({0, 0, 0, 32, 0, 5}));
  EXPECT_EQ(mcv_file, nullptr);
  EXPECT_TRUE(audited("QD: Vantor: Shut Down!"));

  XW_cfg_load("NOSUCH.CFG", &monitor_settings, 12);
  EXPECT_NE(read_file("QD_LOG.LOG").find("NOSUCH.CFG"), std::string::npos)
      << "names kept after the reset";
}

}  // namespace
