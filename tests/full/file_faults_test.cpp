// The running monitor when the file system fails under it: a read-only or
// full working directory (a tmpfs of the test's own), files removed or
// replaced between two entries, a "QD_VN.OLD" that cannot be removed and a
// "QD_LOG.LOG" that cannot be opened. Events stay on the screen, due error
// lines are written where the error log can be, no day's log is lost, and
// the host goes on.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/monitor_state.h"
#include "emulator/console_control.h"
#include "emulator/serial_control.h"
#include "lifecycle/housekeeping.h"
#include "logs/error_log.h"
#include "tests/support/intercept_fixture.h"
#include "tests/support/mounts.h"

namespace {

namespace fs = std::filesystem;
using test::activity_entries;
using test::error_messages;
using test::exists;
using test::read_file;
using test::read_lines;
using test::row_text;

const std::string settings_error =
    "qd_vn: XW_cfg_save(): line 186: Could not open \"QD_VN.CFG\" for writing!";
const std::string rename_error =
    "qd_vn: cleanup(): line 1629: Could not rename \"QD_VN.LOG\" to \"QD_VN.OLD\"!";
const std::string settings_write_error =
    "qd_vn: XW_cfg_save(): line 192: Could not write \"QD_VN.CFG\"!";
const std::string log_open_error =
    "qd_vn: log_activity(): line 1712: Could not open \"QD_VN.LOG\" for appending!";
const std::string log_write_error =
    "qd_vn: log_activity(): line 1719: Could not write \"QD_VN.LOG\"!";
const std::string update_error =
    "qd_vn: cleanup(): line 1641: Could not open \"QD_VN.OLD\" for update!";

// A directory of that name, with a file in it so that it cannot be removed.
void make_directory(const std::string& name) {
  fs::remove(name);
  fs::create_directory(name);
  test::write_file(name + "/inside", "keeps the directory from being removed\n");
}

class FileFaults : public test::MonitorFixture {
 protected:
  void TearDown() override {
    if (chdir("/") != 0) ADD_FAILURE() << "cannot leave the working directory";
    for (const std::string& path : mounts) test::unmount(path);
    MonitorFixture::TearDown();
  }

  // Puts a tmpfs of `bytes` under the working directory and writes the
  // host's bundled files into it. False (and `why`) when mounting is not
  // permitted here.
  bool mount_working_directory(size_t bytes) {
    if (!test::mount_tmpfs(dir, bytes, &why)) return false;
    mounts.insert(mounts.begin(), dir);
    // The old directory stays the current one until entered again.
    if (!emu::open_directory(dir, &why)) return false;
    return true;
  }
  bool bind_read_only(const std::string& name) {
    if (!test::bind_read_only(dir + "/" + name, &why)) return false;
    mounts.insert(mounts.begin(), dir + "/" + name);
    return true;
  }

  // One line from Alice: the input hook draws it and logs it.
  void event(const std::string& line) {
    ASSERT_TRUE(emu::queue_input(2, line.c_str()));
    emu::serve_channels();
  }
  // The event's line is the newest of the data pane, in the back buffer and
  // on the console screen's cells.
  ::testing::AssertionResult on_screen(const std::string& line) {
    const std::string drawn = row_text(data_buffer, 23, 19, 18 + int(line.size()));
    if (drawn != line)
      return ::testing::AssertionFailure() << "data pane shows \"" << drawn << "\"";
    const uint8_t* screen = console_screen_cells(screen_handle);
    if (row_text(screen, 23, 1, 78) != last_line())
      return ::testing::AssertionFailure() << "the screen's data pane was not updated";
    return ::testing::AssertionSuccess();
  }
  static std::string entry(const std::string& data) {
    return "Alice" + std::string(25, ' ') + " | 0a |   3 | " + data;
  }
  // The host goes on: the periodic save stays armed, the window takes keys,
  // and a new event is drawn.
  void expect_host_running(const std::string& line) {
    emu::advance_seconds(61);
    EXPECT_EQ(emu::pending_timers(), 1u) << "the periodic save is armed again";
    emu::press_key(key_alt_v);
    EXPECT_EQ(emu::active_screen(), screen_handle);
    emu::press_key(27);
    EXPECT_EQ(emu::active_screen(), emu::main_screen);
    event(line);
    EXPECT_TRUE(on_screen(line));
  }

  // Once there is room again, the next event is the log's last entry.
  void expect_logged_once_room_is_back() {
    fs::remove("FILLER");
    event("room again");
    const std::string log = read_file("QD_VN.LOG");
    const std::string last = " | 0a |   3 | room again\n";
    ASSERT_GE(log.size(), last.size());
    EXPECT_EQ(log.substr(log.size() - last.size()), last) << "logged again at the end";
  }

  std::vector<std::string> mounts;  // innermost first
  std::string why;
};

// --- Files removed or replaced between two entries ------------------------------

struct replacement_case {
  const char* name;
  void (*replace)();
  // The activity log after the next event "second", from line 1 on; empty
  // for a log the next event cannot reach.
  std::vector<std::string> then_lines;
};

class LogReplaced : public FileFaults, public ::testing::WithParamInterface<replacement_case> {};

TEST_P(LogReplaced, BetweenTwoEntries) {
  const replacement_case& c = GetParam();
  start(1);
  event("first");
  c.replace();
  event("second");
  EXPECT_TRUE(on_screen("second"));
  if (c.then_lines.empty()) {
    EXPECT_TRUE(fs::is_directory("QD_VN.LOG")) << "nothing was written in its place";
    // Once the sysop clears the way, the next entry starts a fresh log.
    fs::remove_all("QD_VN.LOG");
    event("third");
    ASSERT_EQ(read_lines("QD_VN.LOG").size(), 9u);
    EXPECT_EQ(read_lines("QD_VN.LOG")[1], ": File: QD_VN.LOG   ");
    EXPECT_EQ(activity_entries(), std::vector<std::string>{entry("third")});
  } else {
    std::vector<std::string> lines = read_lines("QD_VN.LOG");
    ASSERT_EQ(lines.size(), c.then_lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      if (c.then_lines[i] == "*") continue;  // date and time
      const size_t at = lines[i].find("Alice");
      EXPECT_EQ(at == std::string::npos || lines[i][0] != ' ' ? lines[i] : lines[i].substr(at),
                c.then_lines[i]);
    }
  }
  expect_host_running("after");
}

const std::vector<std::string> fresh_log_with_second = {
    ":",
    ": File: QD_VN.LOG   ",
    "*",
    ":",
    (": Comments: Log file from the Vantor's monitor window." + std::string(75, ' ')).substr(0, 75),
    ":",
    ":Date        Time       Userid                           ch   sts   data",
    "+----------+----------+--------------------------------+----+-----+----------",
    "Alice" + std::string(25, ' ') + " | 0a |   3 | second"};

INSTANTIATE_TEST_SUITE_P(
    Table, LogReplaced,
    ::testing::Values(replacement_case{"Removed", [] { fs::remove("QD_VN.LOG"); },
                                       fresh_log_with_second},
                      replacement_case{"ReplacedByAnotherFile",
                                       [] { test::write_file("QD_VN.LOG", "sysop's notes\n"); },
                                       {"sysop's notes",
                                        "Alice" + std::string(25, ' ') + " | 0a |   3 | second"}},
                      replacement_case{"EmptiedByTheSysop",
                                       [] { test::write_file("QD_VN.LOG", ""); },
                                       {"Alice" + std::string(25, ' ') + " | 0a |   3 | second"}},
                      replacement_case{"ReplacedByADirectory",
                                       [] {
                                         fs::remove("QD_VN.LOG");
                                         make_directory("QD_VN.LOG");
                                       },
                                       {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileFaults, ErrorLogRemovedBetweenTwoErrorsStartsAgainWithItsHeader) {
  start(0);
  make_directory("QD_VN.CFG");  // every save now fails
  emu::press_key(key_alt_v);
  emu::press_key('T');
  emu::advance_seconds(61);
  EXPECT_EQ(error_messages(), std::vector<std::string>{settings_error});
  fs::remove("QD_LOG.LOG");
  emu::press_key('T');
  emu::advance_seconds(61);
  EXPECT_EQ(
      read_file("QD_LOG.LOG").substr(0, test::error_log_header("QD_LOG.LOG", "Quadrel").size()),
      test::error_log_header("QD_LOG.LOG", "Quadrel"));
  EXPECT_EQ(error_messages(), std::vector<std::string>{settings_error});
}

TEST_F(FileFaults, ActivityLogThatCannotBeOpenedIsReportedOncePerEpisode) {
  start(1);
  event("first");
  for (int episode = 1; episode <= 2; ++episode) {
    make_directory("QD_VN.LOG");
    for (const std::string line : {"lost 1", "lost 2", "lost 3"}) {
      event(line);
      EXPECT_TRUE(on_screen(line));
    }
    EXPECT_EQ(error_messages(), std::vector<std::string>(episode, log_open_error))
        << "one line for episode " << episode;
    fs::remove_all("QD_VN.LOG");
    event("back");
    EXPECT_EQ(activity_entries().back(), entry("back"));
  }
}

// --- Files the module cannot open ------------------------------------------------

TEST_F(FileFaults, SettingsFileThatCannotBeWrittenIsReportedOncePerChange) {
  start(1);
  make_directory("QD_VN.CFG");
  emu::press_key(key_alt_v);
  emu::press_key('H');
  EXPECT_EQ(settings_dirty, 1);
  emu::advance_seconds(61);
  EXPECT_EQ(error_messages(), std::vector<std::string>{settings_error});
  EXPECT_EQ(settings_dirty, 0) << "cleared although the save failed";
  emu::advance_seconds(61);
  EXPECT_EQ(error_messages().size(), 1u) << "no retry without a new change";
  expect_host_running("still here");
  shutdown();
  EXPECT_EQ(error_messages(), (std::vector<std::string>{settings_error, settings_error}))
      << "the shutdown's save is reported too";
  EXPECT_TRUE(fs::is_directory("QD_VN.CFG"));
}

TEST_F(FileFaults, ErrorLogThatCannotBeOpenedLosesOnlyTheErrors) {
  make_directory("QD_LOG.LOG");
  // No settings file: the load's error is due but has nowhere to go.
  _INIT__MON();
  emu::advance_seconds(1);
  EXPECT_TRUE(fs::is_directory("QD_LOG.LOG"));
  EXPECT_EQ(read_file("QD_LOG.LOG/inside"), "keeps the directory from being removed\n");
  ASSERT_NE(data_buffer, nullptr) << "the monitor started all the same";
  EXPECT_EQ(monitor_settings.data_pane_height, 5) << "the defaults";
  expect_host_running("no error log");

  // Once the way is clear the next error creates the log, header first.
  fs::remove_all("QD_LOG.LOG");
  make_directory("QD_VN.CFG");
  emu::press_key(key_alt_v);
  emu::press_key('T');
  emu::advance_seconds(61);
  EXPECT_EQ(read_file("QD_LOG.LOG"), test::error_log_header("QD_LOG.LOG", "Quadrel") +
                                         test::error_log_entry(settings_error));
}

// A settings file that is no file: opening it neither blocks nor reads it,
// and the load reports the file as one it cannot open. A save then puts a
// real file in place of the FIFO, but leaves a directory alone.
TEST_F(FileFaults, SettingsFileThatIsNotAFileCannotBeOpened) {
  XW_log_init("QD_LOG.LOG", "Quadrel");
  const std::string load_error =
      "qd_vn: XW_cfg_load(): line 212: Could not open \"QD_VN.CFG\" for reading!";
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "directory");
    fs::remove_all("QD_VN.CFG");
    fs::remove("QD_LOG.LOG");
    if (fifo) {
      ASSERT_EQ(mkfifo("QD_VN.CFG", 0600), 0);
    } else {
      make_directory("QD_VN.CFG");
    }
    monitor_settings.data_pane_height = 9;
    XW_cfg_load("QD_VN.CFG", &monitor_settings, 12);
    EXPECT_EQ(error_messages(), std::vector<std::string>{load_error});
    EXPECT_EQ(monitor_settings.data_pane_height, 0) << "the block zeroed";

    monitor_settings.data_pane_height = 7;
    EXPECT_EQ(XW_cfg_save("QD_VN.CFG", &monitor_settings, 12), fifo ? 1 : 0);
    if (fifo) {
      EXPECT_EQ(read_file("QD_VN.CFG"), test::settings_file_for({0, 0, 0, 0, 0, 7}));
    } else {
      EXPECT_TRUE(fs::is_directory("QD_VN.CFG"));
      EXPECT_EQ(error_messages(), (std::vector<std::string>{load_error, settings_error}));
    }
    EXPECT_FALSE(exists("QD_VN.CFG.NEW"));
  }
}

// --- The nightly rotation ----------------------------------------------------------

TEST_F(FileFaults, RotationKeepsTheDaysLogWhenTheOldOneCannotBeRemoved) {
  start(1);
  event("today");
  make_directory("QD_VN.OLD");
  const std::string day = read_file("QD_VN.LOG");

  emu::run_nightly_cleanup();

  EXPECT_EQ(read_file("QD_VN.LOG"), day) << "not a byte of the day lost";
  EXPECT_EQ(error_messages(), std::vector<std::string>{rename_error});
  EXPECT_TRUE(fs::is_directory("QD_VN.OLD"));
  event("the next day");
  EXPECT_EQ(activity_entries().back(), entry("the next day")) << "appended to the kept log";
  EXPECT_EQ(read_lines("QD_VN.LOG").size(), 11u) << "one header, three entries";

  // The night after the directory is gone, both days rotate together.
  fs::remove_all("QD_VN.OLD");
  const std::string two_days = read_file("QD_VN.LOG");
  emu::run_nightly_cleanup();
  EXPECT_FALSE(exists("QD_VN.LOG"));
  EXPECT_EQ(read_file("QD_VN.OLD").size(), two_days.size());
  EXPECT_EQ(read_lines("QD_VN.OLD").size(), 11u);
  EXPECT_EQ(error_messages().size(), 1u);
  expect_host_running("after the rotation");
}

TEST_F(FileFaults, RotationOntoAReadOnlyOldLogReportsBothAndKeepsTheDay) {
  start(1);
  event("today");
  test::write_file("QD_VN.OLD", "yesterday\n");
  if (!bind_read_only("QD_VN.OLD")) GTEST_SKIP() << "cannot make a read-only mount here: " << why;
  const std::string day = read_file("QD_VN.LOG");

  emu::run_nightly_cleanup();

  EXPECT_EQ(read_file("QD_VN.LOG"), day);
  EXPECT_EQ(read_file("QD_VN.OLD"), "yesterday\n");
  EXPECT_EQ(error_messages(), (std::vector<std::string>{rename_error, update_error}));
  expect_host_running("after the night");
  EXPECT_EQ(activity_entries().back(), entry("after the night"));
}

// --- A read-only or full working directory -------------------------------------------

TEST_F(FileFaults, ReadOnlyWorkingDirectory) {
  if (!mount_working_directory(256 * 1024)) GTEST_SKIP() << "cannot mount a tmpfs here: " << why;
  start(1);
  event("before");
  const std::string log = read_file("QD_VN.LOG");
  const std::string settings = read_file("QD_VN.CFG");
  const std::string error_log = read_file("QD_LOG.LOG");
  ASSERT_TRUE(test::remount(dir, true, &why)) << why;

  event("read-only");
  EXPECT_TRUE(on_screen("read-only")) << "the event is shown though it cannot be logged";
  emu::press_key(key_alt_v);
  emu::press_key('T');  // a change the periodic save cannot write
  emu::advance_seconds(61);
  EXPECT_EQ(settings_dirty, 0);
  emu::run_nightly_cleanup();
  EXPECT_EQ(read_file("QD_VN.LOG"), log) << "neither appended, rotated nor deleted";
  EXPECT_EQ(read_file("QD_VN.CFG"), settings);
  EXPECT_EQ(read_file("QD_LOG.LOG"), error_log) << "the error lines have nowhere to go";
  EXPECT_FALSE(exists("QD_VN.OLD"));
  expect_host_running("still read-only");

  ASSERT_TRUE(test::remount(dir, false, &why)) << why;
  event("writable");
  EXPECT_EQ(activity_entries().back(), entry("writable"));
  shutdown();
  EXPECT_EQ(read_file("QD_VN.CFG"), test::settings_file_for({1, 1, 0, 0, 0, 5}));
}

TEST_F(FileFaults, FullWorkingDirectory) {
  if (!mount_working_directory(64 * 1024)) GTEST_SKIP() << "cannot mount a tmpfs here: " << why;
  start(1);
  event("before");
  XW_log_error("Vantor", "1.0", "before the disk filled");  // the error log has room left
  ASSERT_GT(test::fill_file_system(dir), 0u);

  // Entries still fill the log's last page; then nothing more reaches it,
  // while every event is shown.
  const size_t before = read_file("QD_VN.LOG").size();
  for (int n = 0; n < 100; ++n) {
    const std::string line = "no room " + std::to_string(n);
    event(line);
    ASSERT_TRUE(on_screen(line));
  }
  const size_t full = read_file("QD_VN.LOG").size();
  EXPECT_LT(full, before + 100 * entry("no room 10").size()) << "the disk had no room for all";
  event("no room at all");
  EXPECT_TRUE(on_screen("no room at all"));
  EXPECT_EQ(read_file("QD_VN.LOG").size(), full);
  expect_host_running("still full");

  EXPECT_EQ(error_messages(), (std::vector<std::string>{"before the disk filled", log_write_error}))
      << "one line for the whole episode";

  expect_logged_once_room_is_back();
  EXPECT_EQ(read_lines("QD_VN.LOG")[1], ": File: QD_VN.LOG   ") << "the header kept";
  shutdown();
  EXPECT_EQ(read_file("QD_VN.CFG"), test::settings_file_for({1, 0, 0, 0, 0, 5}));
}

TEST_F(FileFaults, SettingsSavedOnAFullWorkingDirectoryKeepTheOldFile) {
  if (!mount_working_directory(64 * 1024)) GTEST_SKIP() << "cannot mount a tmpfs here: " << why;
  start(1);
  XW_log_error("Vantor", "1.0", "before the disk filled");
  const std::string saved = read_file("QD_VN.CFG");
  ASSERT_GT(test::fill_file_system(dir), 0u);

  emu::press_key(key_alt_v);
  emu::press_key('T');
  emu::advance_seconds(61);
  EXPECT_EQ(read_file("QD_VN.CFG"), saved) << "the last good settings kept";
  EXPECT_FALSE(exists("QD_VN.CFG.NEW")) << "the partial file removed";
  EXPECT_EQ(error_messages(),
            (std::vector<std::string>{"before the disk filled", settings_write_error}));

  fs::remove("FILLER");
  shutdown();
  EXPECT_EQ(read_file("QD_VN.CFG"), test::settings_file_for({1, 1, 0, 0, 0, 5}));
  EXPECT_FALSE(exists("QD_VN.CFG.NEW"));
}

TEST_F(FileFaults, LogCreatedOnAFullWorkingDirectory) {
  if (!mount_working_directory(64 * 1024)) GTEST_SKIP() << "cannot mount a tmpfs here: " << why;
  start(0);
  ASSERT_GT(test::fill_file_system(dir), 0u);
  emu::press_key(key_alt_v);
  emu::press_key('L');  // logging on, but no room for the log
  event("no room");
  EXPECT_TRUE(on_screen("no room"));
  EXPECT_EQ(read_file("QD_VN.LOG"), "") << "at most an empty file";
  expect_host_running("still full");

  // The failed creation may leave an empty log; entries go on into it.
  expect_logged_once_room_is_back();
}

}  // namespace
