// The days of activity log the host keeps under logs/ at each nightly
// clean-up, on the host's clock with the module's own rotation, and
// vantor-log reading back into them.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "emulator/control.h"
#include "lifecycle/qd_vn.h"
#include "logs/activity_log.h"
#include "tests/log/log_tool.h"

namespace {

using test::read_file;

// The kept files in logs/, by name.
std::vector<std::string> kept_files() {
  std::vector<std::string> names;
  if (DIR* d = opendir("logs")) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class KeptDays : public test::HostFixture {
 protected:
  void SetUp() override {
    test::HostFixture::SetUp();
    emu::set_audit_echo(false);
    _INIT__MON();
  }
  // An entry at noon of the day, then on to noon of the next, past the
  // 03:00 clean-up; `days` times, from 22 December.
  void live_days(int days) {
    for (int i = 0; i < days; ++i) {
      log_activity("QD_VN.LOG", "Alice", 1, 3, ("day " + std::to_string(22 + i)).c_str());
      emu::advance_seconds(24 * 3600);
    }
  }
};

struct keeping {
  const char* name;
  int days;
  std::vector<std::string> kept;  // after four clean-ups, on 26 December
};

class KeptDaysFor : public KeptDays, public ::testing::WithParamInterface<keeping> {};

TEST_P(KeptDaysFor, KeepsTheRotatedLogOfEachDayForThatManyDays) {
  emu::set_kept_log_days(GetParam().days);
  live_days(4);
  EXPECT_EQ(kept_files(), GetParam().kept);
  // Each kept file is the rotated log as the module left it, and the
  // module's own rotation went on as ever.
  for (const std::string& name : kept_files()) {
    const std::string text = read_file("logs/" + name);
    EXPECT_NE(text.find(": File: QD_VN.OLD"), std::string::npos) << name;
    EXPECT_NE(text.find("| day " + name.substr(14, 2)), std::string::npos) << name << text;
  }
  EXPECT_NE(read_file("QD_VN.OLD").find("| day 25"), std::string::npos);
  if (!GetParam().kept.empty()) {
    struct stat folder {};
    ASSERT_EQ(stat("logs", &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u) << "the callers' lines are the sysop's only";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptDaysFor,
    ::testing::Values(keeping{"ByDefaultAMonth",
                              emu::default_kept_log_days,
                              {"QD_VN-2026-12-22.OLD", "QD_VN-2026-12-23.OLD",
                               "QD_VN-2026-12-24.OLD"}},
                      keeping{"TwoDays", 2, {"QD_VN-2026-12-24.OLD"}},
                      keeping{"ThreeDays", 3, {"QD_VN-2026-12-23.OLD", "QD_VN-2026-12-24.OLD"}},
                      keeping{"None", 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeptDays, ASecondCleanupOfTheSameDayAddsItsEntriesToThatDay) {
  live_days(1);  // 22 December's log is QD_VN.OLD
  log_activity("QD_VN.LOG", "Bob", 2, 3, "soak one");
  emu::run_nightly_cleanup();  // 22 December kept; QD_VN.OLD holds 23 December
  log_activity("QD_VN.LOG", "Bob", 2, 3, "soak two");
  emu::run_nightly_cleanup();
  log_activity("QD_VN.LOG", "Bob", 2, 3, "soak three");
  emu::run_nightly_cleanup();
  EXPECT_EQ(kept_files(),
            (std::vector<std::string>{"QD_VN-2026-12-22.OLD", "QD_VN-2026-12-23.OLD"}));
  const auto day = test::lines_of(read_file("logs/QD_VN-2026-12-23.OLD"));
  ASSERT_EQ(day.size(), 10u) << "one header, two entries";
  EXPECT_NE(day[8].find("| soak one"), std::string::npos);
  EXPECT_NE(day[9].find("| soak two"), std::string::npos);
}

// A rotated log whose header gives no day it could hold is kept under the
// day it was last written.
TEST_F(KeptDays, ALogWithoutAGoodDateIsKeptUnderTheDayItWasWritten) {
  for (const char* date : {"02-Xyz-26", "02-anF-26", "32-Dec-26", "00-Dec-26", "garbage!!"}) {
    std::string header = test::log_header;
    header.replace(header.find("22-Dec-26"), 9, date);
    test::write_file("QD_VN.OLD", header + test::entry_line("22-Dec-26", "08:00:00", "Alice", "01",
                                                            "  3", "hello"));
    struct tm written {};
    written.tm_year = 2026 - 1900;
    written.tm_mon = 11;
    written.tm_mday = 20;
    written.tm_hour = 12;
    written.tm_isdst = -1;
    const struct timeval times[2] = {{mktime(&written), 0}, {mktime(&written), 0}};
    ASSERT_EQ(utimes("QD_VN.OLD", times), 0);
    emu::run_nightly_cleanup();
    EXPECT_EQ(kept_files(), std::vector<std::string>{"QD_VN-2026-12-20.OLD"}) << date;
    std::remove("logs/QD_VN-2026-12-20.OLD");
  }
}

TEST_F(KeptDays, TheLogToolReadsBackIntoTheKeptDaysWhenAskedFromWhen) {
  live_days(4);
  log_activity("QD_VN.LOG", "Alice", 1, 3, "day 26");
  // By default yesterday and today, as before there were kept days.
  EXPECT_EQ(test::run_log_tool("--dir . --count").out, "2\n");
  const auto all = test::run_log_tool("--dir . --since 22-Dec-26");
  EXPECT_EQ(all.exit_code, 0) << all.err;
  const auto lines = test::lines_of(all.out);
  ASSERT_EQ(lines.size(), 5u) << all.out;
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_NE(lines[i].find("| day " + std::to_string(22 + i)), std::string::npos) << lines[i];
  EXPECT_EQ(test::run_log_tool("--dir . --since 24-Dec-26 --count").out, "3\n");
  EXPECT_EQ(test::run_log_tool("--dir . --since 22-Dec-26 --until 23-Dec-26 --count").out, "2\n");
}

}  // namespace
