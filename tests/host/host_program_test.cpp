// bbs-host as the sysop runs it: a fresh directory, the defaults, the files
// left behind, and its options and errors.
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>

#include "tests/support/fixture.h"
#include "tests/support/wait.h"

extern char** environ;

namespace {

using test::read_file;
using test::read_lines;

class HostProgram : public test::HostFixture {
 protected:
  void SetUp() override {
    test::HostFixture::SetUp();
    work = dir + "/bbs";
  }
  test::run_result host(const std::string& arguments) {
    return test::run(test::host_command(work, arguments));
  }
  std::string file(const std::string& name) { return read_file(work + "/" + name); }
  std::string work;  // the host's directory, made by the host itself
};

bool has_entry(const std::string& audit_log, const std::string& summary,
               const std::string& detail) {
  for (size_t at = audit_log.find(summary); at != std::string::npos;
       at = audit_log.find(summary, at + 1)) {
    size_t end = audit_log.find('\n', at);
    if (audit_log.substr(at, end - at).find(detail) != std::string::npos) return true;
  }
  return false;
}

TEST_F(HostProgram, RunsOnItsDefaultsAndShutsDownInOrder) {
  test::run_result r = host("--exit-after 3");
  ASSERT_EQ(r.exit_code, 0) << r.output;

  for (const char* bundled : {"QD_VN.MDF", "QD_VN.MCV", "GALETL.MDF", "BBSHOST.CFG", "QD_VN.BIN"}) {
    EXPECT_TRUE(test::exists(work + "/" + bundled)) << bundled;
  }
  std::vector<std::string> log = read_lines(work + "/QD_LOG.LOG");
  ASSERT_GE(log.size(), 9u);
  EXPECT_EQ(log[0], ":");
  EXPECT_EQ(log[1], ": File: QD_LOG.LOG");
  EXPECT_EQ(log[5], ":           when phoning Quadrel for technical support.  Please do");
  EXPECT_NE(log[8].find(": Vantor 1.0: qd_vn: XW_cfg_load(): line 212: Could not open "
                        "\"QD_VN.CFG\" for reading!"),
            std::string::npos)
      << log[8];
  EXPECT_EQ(log[8].find(": Vantor"), 18u) << "date, blank, time";

  const std::string cfg = file("QD_VN.CFG");
  ASSERT_GE(cfg.size(), 12u);
  EXPECT_EQ(std::count(cfg.begin(), cfg.end() - 12, '\n'), 7);
  EXPECT_EQ(cfg.substr(cfg.size() - 12), std::string("\0\0\0\0\0\0\0\0\0\0\5\0", 12));

  const std::string audit = file("AUDIT.LOG");
  EXPECT_TRUE(has_entry(audit, "QD: Vantor v1.0", "QD: Vantor: Version 1.0 Initializing!"));
  EXPECT_TRUE(has_entry(audit, "QD: Vantor: Shut Down!", "QD: Vantor: Version 1.0 shutting down!"));
  EXPECT_NE(r.output.find("QD: Vantor v1.0"), std::string::npos)
      << "the audit trail is printed while there is no console";
}

TEST_F(HostProgram, KeepsTheSysopsFilesAndSettings) {
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  test::write_file(work + "/QD_VN.MCV", "3 VNAUDIT NO\n4 VNALTTC NO\n");
  const std::string settings =
      ":\n:\n:\n:\n:\n:\n:\n" + std::string("\1\0\1\0\1\0\0\0\0\0\5\0", 12);
  test::write_file(work + "/QD_VN.CFG", settings);

  test::run_result r = host("--module plain --exit-after 2");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(file("QD_VN.MCV"), "3 VNAUDIT NO\n4 VNALTTC NO\n");
  EXPECT_EQ(file("AUDIT.LOG").find("QD: Vantor v1.0"), std::string::npos);
  EXPECT_EQ(file("AUDIT.LOG").find("Shut Down!"), std::string::npos);
  const std::string cfg = file("QD_VN.CFG");
  EXPECT_EQ(cfg.substr(cfg.size() - 12), settings.substr(settings.size() - 12));
  EXPECT_FALSE(test::exists(work + "/QD_LOG.LOG")) << "no error on the way";
}

// Starts `command` through the shell in a process of its own, the shell
// replaced by the program it names (so the process ID is the program's); -1
// when it cannot.
pid_t start(const std::string& command) {
  const std::string line = "exec " + command;
  const char* argv[] = {"sh", "-c", line.c_str(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    return -1;
  return pid;
}

TEST_F(HostProgram, StopsInOrderOnSigtermAndSighup) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    // The signal comes once the module is installed, as it would to a host
    // in service; a host that ends before then is not signalled. Each run
    // writes a file of its own, so the last run's cannot be taken for it.
    const std::string out = dir + "/host-" + std::to_string(signal) + ".out";
    const pid_t host = start(test::host_command(work, "> " + out + " 2>&1"));
    ASSERT_GT(host, 0);
    int status = 0;
    bool ended = false;
    test::wait_until(test::deadline_in(), [&] {
      ended = ::waitpid(host, &status, WNOHANG) == host;
      return ended || read_file(out).find("QD: Vantor: Installed!") != std::string::npos;
    });
    if (!ended) {
      ::kill(host, signal);
      ::waitpid(host, &status, 0);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << strsignal(signal) << ": " << read_file(out);
  }
  const std::string audit = file("AUDIT.LOG");
  const size_t first = audit.find("QD: Vantor: Shut Down!");
  ASSERT_NE(first, std::string::npos) << audit;
  EXPECT_NE(audit.find("QD: Vantor: Shut Down!", first + 1), std::string::npos)
      << "the second run, ended by SIGHUP, shut down in order too:\n"
      << audit;
}

struct bad_start {
  const char* name;
  std::string file;  // written into the working directory first
  std::string contents;
  std::string arguments;
  std::string message;
  // A malformed module file is refused with the message and the host runs on
  // and exits 0; a host that cannot start exits with a code of its own.
  int exit_code;
};

class HostProgramRefuses : public HostProgram, public ::testing::WithParamInterface<bad_start> {};

TEST_P(HostProgramRefuses, WithAClearMessage) {
  const bad_start& c = GetParam();
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  if (!c.file.empty()) test::write_file(work + "/" + c.file, c.contents);
  test::run_result r = host(c.arguments + " --no-telnet --exit-after 0");
  EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
  // However bad the file, the message stays short and sends no control byte.
  EXPECT_LT(r.output.size(), 2000u);
  EXPECT_EQ(r.output.find('\x1b'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostProgramRefuses,
    ::testing::Values(bad_start{"MalformedMcv", "QD_VN.MCV", "3 VNAUDIT YES\n4 VNALTTC MAYBE\n", "",
                                "QD_VN.MCV line 2: option 4 must be YES or NO, not \"MAYBE\"", 0},
                      bad_start{"HugeMcvValue", "QD_VN.MCV",
                                "3 VNAUDIT " + std::string(1 << 20, 'Y') + "\n", "",
                                "QD_VN.MCV line 1: option 3 must be YES or NO, not \"" +
                                    std::string(60, 'Y') + "...\"\n",
                                0},
                      bad_start{"BinaryHostConfig", "BBSHOST.CFG", "cleanup-at = \x1b[2J\x07\xff\n",
                                "",
                                "BBSHOST.CFG line 1: cleanup-at must be HH:MM, not "
                                "\"\\x1B[2J\\x07\\xFF\"",
                                1},
                      bad_start{"MalformedMdf", "QD_VN.MDF", "# ok\nName Vantor\n", "",
                                "QD_VN.MDF line 2: expected \"Description: <text>\"", 0},
                      bad_start{"MalformedHostConfig", "BBSHOST.CFG", "channels = 999\n", "",
                                "BBSHOST.CFG line 1: channels must be 1 to 256, not \"999\"", 1},
                      bad_start{"BadCleanupTime", "", "", "--cleanup-at 25:00",
                                "--cleanup-at must be HH:MM, not \"25:00\"", 2},
                      bad_start{"CleanupHourPastTheDay", "", "", "--cleanup-at 24:00",
                                "--cleanup-at must be HH:MM, not \"24:00\"", 2},
                      bad_start{"CleanupMinutePastTheHour", "", "", "--cleanup-at 23:60",
                                "--cleanup-at must be HH:MM, not \"23:60\"", 2},
                      bad_start{"CleanupHourNotDigits", "", "", "--cleanup-at ab:30",
                                "--cleanup-at must be HH:MM, not \"ab:30\"", 2},
                      bad_start{"CleanupMinuteNotDigits", "", "", "--cleanup-at 12:3x",
                                "--cleanup-at must be HH:MM, not \"12:3x\"", 2},
                      bad_start{"CleanupOneDigitHour", "", "", "--cleanup-at 7:30",
                                "--cleanup-at must be HH:MM, not \"7:30\"", 2},
                      // The command-line parser's code for a value out of range.
                      bad_start{"BadChannels", "", "", "--channels 0", "--channels", 105},
                      bad_start{"MissingModule", "", "", "--module /nonexistent/QD_VN.so",
                                "cannot load module /nonexistent/QD_VN.so", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The first and the last minute of the day are times to clean up at.
TEST_F(HostProgram, CleanupTakesEveryMinuteOfTheDay) {
  for (const char* time : {"00:00", "23:59", "12:30"}) {
    test::run_result r = host(std::string("--cleanup-at ") + time + " --no-telnet --exit-after 0");
    EXPECT_EQ(r.exit_code, 0) << time << ": " << r.output;
  }
}

TEST_F(HostProgram, HelpListsTheOptions) {
  test::run_result r = test::run(test::host_program() + " --help");
  EXPECT_EQ(r.exit_code, 0);
  for (const char* option : {"--dir", "--module", "--channels", "--cleanup-at", "--exit-after"}) {
    EXPECT_NE(r.output.find(option), std::string::npos) << option;
  }
}

}  // namespace
