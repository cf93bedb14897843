// bbs-host as the sysop runs it: a fresh directory, the defaults, the files
// left behind, and its options and errors; and its start as a service sees
// it: one host per working directory, a first settings file with logging
// on, and a listener it cannot have.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "tests/support/fixture.h"
#include "tests/support/wait.h"

extern char** environ;

namespace {

using test::read_file;
using test::read_lines;

// Runs the host program as a separate process in a directory of its own, then checks its exit
// code, its output and the files it left. HostProgram gives the tests a path, work, that does not
// exist at first: a test either lets the host create it or makes it beforehand to plant files
// there. Later runs within one test find the files of earlier ones, which the signal test uses to
// count shutdowns. HostProgramRefuses repeats one short run over a table of bad files and options.
class HostProgram : public test::HostFixture {
 protected:
  void SetUp() override {
    // Comes first because work is built from dir. The directory itself is not created here.
    test::HostFixture::SetUp();
    work = dir + "/bbs";
  }
  test::run_result host(const std::string& arguments) {
    return test::run(test::host_command(work, arguments));
  }
  std::string file(const std::string& name) { return read_file(work + "/" + name); }
  std::string work;  // the host's directory, made by the host itself
};

// True if some line holds the summary with the detail after it or overlapping it. The detail is
// sought from the start of the match to the end of that line, so a detail earlier in the line or
// on another one does not count.
bool has_entry(const std::string& audit_log, const std::string& summary,
               const std::string& detail) {
  // Goes on one character past the last match, since the same summary may appear again with
  // another detail.
  for (size_t at = audit_log.find(summary); at != std::string::npos;
       at = audit_log.find(summary, at + 1)) {
    // Without a final newline, end is npos and substr stops at the end of the text, so an
    // unfinished last line is searched too.
    size_t end = audit_log.find('\n', at);
    if (audit_log.substr(at, end - at).find(detail) != std::string::npos) return true;
  }
  return false;
}

TEST_F(HostProgram, RunsOnItsDefaultsAndShutsDownInOrder) {
  // No settings file exists yet, so the module logs that it could not open one, and its shutdown
  // then writes the defaults. Both are checked below.
  test::run_result r = host("--exit-after 3");
  ASSERT_EQ(r.exit_code, 0) << r.output;

  for (const char* bundled : {"QD_VN.MDF", "QD_VN.MCV", "GALETL.MDF", "BBSHOST.CFG", "QD_VN.BIN"}) {
    EXPECT_TRUE(test::exists(work + "/" + bundled)) << bundled;
  }
  std::vector<std::string> log = read_lines(work + "/QD_LOG.LOG");
  // Eight heading lines, 0 to 7, come before the first error, so log[8] must exist before it is
  // read.
  ASSERT_GE(log.size(), 9u);
  EXPECT_EQ(log[0], ":");
  EXPECT_EQ(log[1], ": File: QD_LOG.LOG");
  EXPECT_EQ(log[5], ":           when phoning Quadrel for technical support.  Please do");
  EXPECT_NE(log[8].find(": Vantor 1.0: qd_vn: XW_cfg_load(): line 212: Could not open "
                        "\"QD_VN.CFG\" for reading!"),
            std::string::npos)
      << log[8];
  // A date such as 22-Dec-26 has 9 characters and a time 8, so with the blank between them the
  // text starts at 9 + 1 + 8 = 18.
  EXPECT_EQ(log[8].find(": Vantor"), 18u) << "date, blank, time";

  const std::string cfg = file("QD_VN.CFG");
  // Needed before the last 12 bytes are split off, or the end iterator and the substr position
  // below would run past the start.
  ASSERT_GE(cfg.size(), 12u);
  // The file is seven text lines followed by 12 bytes of binary settings. Those are left out of
  // the count because a byte of data could equal a newline.
  EXPECT_EQ(std::count(cfg.begin(), cfg.end() - 12, '\n'), 7);
  // The length is passed because the literal starts with a NUL and would otherwise give an empty
  // string.
  EXPECT_EQ(cfg.substr(cfg.size() - 12), std::string("\0\0\0\0\0\0\0\0\0\0\5\0", 12));

  const std::string audit = file("AUDIT.LOG");
  EXPECT_TRUE(has_entry(audit, "QD: Vantor v1.0", "QD: Vantor: Version 1.0 Initializing!"));
  EXPECT_TRUE(has_entry(audit, "QD: Vantor: Shut Down!", "QD: Vantor: Version 1.0 shutting down!"));
  EXPECT_NE(r.output.find("QD: Vantor v1.0"), std::string::npos)
      << "the audit trail is printed while there is no console";
}

TEST_F(HostProgram, KeepsTheSysopsFilesAndSettings) {
  // Made here because the files must be in place before the host first runs.
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  test::write_file(work + "/QD_VN.MCV", "3 VNAUDIT NO\n4 VNALTTC NO\n");
  // Three of the values differ from the defaults that a fresh directory gets, so finding them
  // after the run shows that they were kept and not written anew.
  const std::string settings =
      ":\n:\n:\n:\n:\n:\n:\n" + std::string("\1\0\1\0\1\0\0\0\0\0\5\0", 12);
  test::write_file(work + "/QD_VN.CFG", settings);

  test::run_result r = host("--module plain --exit-after 2");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(file("QD_VN.MCV"), "3 VNAUDIT NO\n4 VNALTTC NO\n");
  // VNAUDIT is NO in the planted file, so neither the start nor the shutdown of the module may
  // reach the audit trail.
  EXPECT_EQ(file("AUDIT.LOG").find("QD: Vantor v1.0"), std::string::npos);
  EXPECT_EQ(file("AUDIT.LOG").find("Shut Down!"), std::string::npos);
  const std::string cfg = file("QD_VN.CFG");
  EXPECT_EQ(cfg.substr(cfg.size() - 12), settings.substr(settings.size() - 12));
  EXPECT_FALSE(test::exists(work + "/QD_LOG.LOG")) << "no error on the way";
}

// Starts `command` through the shell in a process and a session of its own,
// with no terminal, as a service runs; the shell is replaced by the program
// it names (so the process ID is the program's); -1 when it cannot.
pid_t start(const std::string& command) {
  const std::string line = "exec " + command;
  const char* argv[] = {"sh", "-c", line.c_str(), nullptr};
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  const int failed =
      ::posix_spawn(&pid, "/bin/sh", nullptr, &attributes, const_cast<char**>(argv), environ);
  posix_spawnattr_destroy(&attributes);
  return failed != 0 ? -1 : pid;
}

// A host started in the background, as in service.
struct background_host {
  pid_t pid = -1;
  bool ended = false;  // before its module was installed
  int status = 0;      // once it ended, as waitpid gives it
  // Ends it with `signal` unless it has ended; its exit code, -1 when a
  // signal ended it.
  int stop(int signal) {
    if (!ended) {
      ::kill(pid, signal);
      ::waitpid(pid, &status, 0);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// Starts the host on `work` with `arguments` (its output into `out`) and
// waits until its module is installed, or until it ends before that.
background_host start_installed(const std::string& work, const std::string& arguments,
                                const std::string& out) {
  background_host host;
  host.pid = start(test::host_command(work, arguments + " > " + out + " 2>&1"));
  if (host.pid <= 0) return host;
  test::wait_until(test::deadline_in(), [&] {
    host.ended = ::waitpid(host.pid, &host.status, WNOHANG) == host.pid;
    return host.ended || read_file(out).find("QD: Vantor: Installed!") != std::string::npos;
  });
  return host;
}

TEST_F(HostProgram, StopsInOrderOnSigterm) {
  // The signal comes once the module is installed, as it would to a host in
  // service; a host that ends before then is not signalled.
  const std::string out = dir + "/host.out";
  background_host host = start_installed(work, "", out);
  ASSERT_GT(host.pid, 0);
  EXPECT_EQ(host.stop(SIGTERM), 0) << read_file(out);
  EXPECT_NE(file("AUDIT.LOG").find("QD: Vantor: Shut Down!"), std::string::npos);
}

// A host with no terminal takes SIGHUP as "read your files again": BANNED.CFG
// is read anew, its malformed lines named again though the file did not
// change (so no watch did it), and the host goes on until SIGTERM.
TEST_F(HostProgram, SighupWithoutATerminalReadsBannedCfgAgainAndGoesOn) {
  ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
  test::write_file(work + "/BANNED.CFG", "10.0.0.0/8\nnot-an-address\n");
  const std::string out = dir + "/host.out";
  background_host host = start_installed(work, "", out);
  ASSERT_GT(host.pid, 0);
  const auto times = [&](const std::string& text) {
    const std::string output = read_file(out);
    size_t n = 0;
    for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
      ++n;
    return n;
  };
  const std::string read_again = "bbs-host: BANNED.CFG read: 1 address or block banned";
  ASSERT_EQ(::kill(host.pid, SIGHUP), 0);
  EXPECT_TRUE(test::wait_until(test::deadline_in(), [&] { return times(read_again) == 2; }))
      << read_file(out);
  EXPECT_EQ(times("bbs-host: BANNED.CFG line 2: not an IPv4 or IPv6 address or CIDR block: "
                  "\"not-an-address\"; the line is left out"),
            2u)
      << read_file(out);
  EXPECT_EQ(::waitpid(host.pid, &host.status, WNOHANG), 0) << "SIGHUP ended the host";
  EXPECT_EQ(file("AUDIT.LOG").find("QD: Vantor: Shut Down!"), std::string::npos);
  EXPECT_EQ(host.stop(SIGTERM), 0) << read_file(out);
  EXPECT_NE(file("AUDIT.LOG").find("QD: Vantor: Shut Down!"), std::string::npos);
}

// One bad file or option and what the host must say about it. An empty file name plants nothing,
// and the message needs to be just a part of the output.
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
  // With --exit-after 0 a host that does start ends at once, so the cases expecting exit code 0
  // are short too.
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
                      bad_start{"UnknownHostConfigKey", "BBSHOST.CFG", "# ok\nchanels = 8\n", "",
                                "BBSHOST.CFG line 2: unknown key \"chanels\"", 1},
                      bad_start{"HostConfigWithoutEquals", "BBSHOST.CFG", "channels 8\n", "",
                                "BBSHOST.CFG line 1: expected \"key = value\"", 1},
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

// Simulated callers are spoken of only when there are some: started with
// their seed, and their tally at the end.
TEST_F(HostProgram, SimulatedCallersAreToldOfOnlyWhenThereAreSome) {
  test::run_result none = host("--callers 0 --exit-after 1");
  ASSERT_EQ(none.exit_code, 0) << none.output;
  EXPECT_EQ(none.output.find("simulated callers"), std::string::npos) << none.output;
  test::run_result two = host("--callers 2 --seed 7 --exit-after 1");
  ASSERT_EQ(two.exit_code, 0) << two.output;
  EXPECT_NE(two.output.find("2 simulated callers, --seed 7"), std::string::npos) << two.output;
  EXPECT_NE(two.output.find("simulated callers: "), std::string::npos) << two.output;
}

// The first and the last minute of the day are times to clean up at.
TEST_F(HostProgram, CleanupTakesEveryMinuteOfTheDay) {
  for (const char* time : {"00:00", "23:59", "12:30"}) {
    test::run_result r = host(std::string("--cleanup-at ") + time + " --no-telnet --exit-after 0");
    EXPECT_EQ(r.exit_code, 0) << time << ": " << r.output;
  }
}

TEST_F(HostProgram, HelpListsTheOptions) {
  // Bypasses host() because help needs no working directory.
  test::run_result r = test::run(test::host_program() + " --help");
  EXPECT_EQ(r.exit_code, 0);
  for (const char* option : {"--dir", "--module", "--channels", "--cleanup-at", "--exit-after"}) {
    EXPECT_NE(r.output.find(option), std::string::npos) << option;
  }
}

TEST_F(HostProgram, ASecondHostInTheSameDirectoryRefusesNamingTheFirst) {
  // The first host runs until the second has tried, then stops on SIGTERM.
  const std::string first_out = dir + "/first.out";
  background_host first = start_installed(work, "--no-ssh", first_out);
  ASSERT_GT(first.pid, 0);
  ASSERT_FALSE(first.ended) << read_file(first_out);
  const test::run_result second = host("--no-ssh --exit-after 5");
  EXPECT_NE(second.output.find("bbs-host: another host runs in " + work + " (process " +
                               std::to_string(first.pid) + "); stop it or choose another --dir"),
            std::string::npos)
      << second.output;
  EXPECT_EQ(second.exit_code, 1) << second.output;
  EXPECT_EQ(first.stop(SIGTERM), 0) << read_file(first_out);
  // The second host wrote nothing of the first's: one start, one shutdown.
  const std::string audit = read_file(work + "/AUDIT.LOG");
  EXPECT_EQ(audit.find("Initializing!"), audit.rfind("Initializing!")) << audit;
  // The lock goes with the host: the next one starts.
  EXPECT_EQ(host("--no-ssh --exit-after 0 </dev/null").exit_code, 0);
}

// The six saved words at the end of a settings file.
std::string saved_words(const std::string& settings) {
  return settings.size() < 12 ? settings : settings.substr(settings.size() - 12);
}

struct logging_start {
  const char* name;
  std::string host_config_line, arguments;
  bool settings_there;  // a QD_VN.CFG with logging off, before the start
  bool logging;         // QD_VN.LOG written from the first event
};

class LoggingFromTheStart : public HostProgram,
                            public ::testing::WithParamInterface<logging_start> {};

TEST_P(LoggingFromTheStart, OnlyAFreshDirectoryGetsLoggingOn) {
  const logging_start& c = GetParam();
  const std::string off = ":\n:\n:\n:\n:\n:\n:\n" + std::string("\0\0\1\0\0\0\0\0\0\0\7\0", 12);
  ASSERT_EQ(test::run("mkdir -m 700 " + work).exit_code, 0);
  if (!c.host_config_line.empty()) test::write_file(work + "/BBSHOST.CFG", c.host_config_line);
  if (c.settings_there) test::write_file(work + "/QD_VN.CFG", off);
  // A simulated caller makes the events; the module logs them if told to.
  const test::run_result r =
      host(c.arguments + " --no-ssh --callers 1 --seed 3 --exit-after 3 </dev/null");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string settings = read_file(work + "/QD_VN.CFG");
  if (c.settings_there) {
    EXPECT_EQ(saved_words(settings), saved_words(off)) << "the sysop's settings are kept";
  } else {
    EXPECT_EQ(saved_words(settings),
              std::string(c.logging ? "\1" : "\0", 1) + std::string("\0\0\0\0\0\0\0\0\0\5\0", 11));
    EXPECT_EQ(settings.find(": File: QD_VN.CFG\n"), 2u) << settings;
  }
  EXPECT_EQ(test::exists(work + "/QD_VN.LOG"), c.logging) << r.output;
  EXPECT_FALSE(test::exists(work + "/QD_VN.CFG.LOG-ON"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoggingFromTheStart,
    ::testing::Values(logging_start{"Option", "", "--log-to-disk", false, true},
                      logging_start{"HostConfig", "log-to-disk = yes\n", "", false, true},
                      logging_start{"OptionWinsOverConfig", "log-to-disk = no\n", "--log-to-disk",
                                    false, true},
                      logging_start{"Neither", "log-to-disk = no\n", "", false, false},
                      logging_start{"SettingsThere", "", "--log-to-disk", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostProgram, HostConfigLogToDiskIsYesOrNo) {
  ASSERT_EQ(test::run("mkdir -m 700 " + work).exit_code, 0);
  test::write_file(work + "/BBSHOST.CFG", "log-to-disk = sometimes\n");
  const test::run_result r = host("--no-ssh --exit-after 0 </dev/null");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.output.find("BBSHOST.CFG line 1: log-to-disk must be yes or no, not \"sometimes\""),
            std::string::npos)
      << r.output;
}

// A listening socket on 127.0.0.1:port, or -1 when the port is taken already
// (by another program: the host must find it taken all the same).
int hold_port(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST_F(HostProgram, WithoutATerminalADefaultPortTakenStopsTheHost) {
  const int held = hold_port(2323);
  // The default telnet port, no terminal: no console would show it missing.
  const test::run_result r =
      test::run(test::host_program() + " --dir " + work + " --no-ssh --exit-after 5 </dev/null");
  if (held >= 0) ::close(held);
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_NE(r.output.find("bbs-host: 127.0.0.1:2323: Address already in use (choose another "
                          "--listen port, or --no-telnet)"),
            std::string::npos)
      << r.output;
}

}  // namespace

namespace {

// Where --listen and --ssh point: an IPv4 address and a port of 0 to
// 65535, digits only, or a refusal naming the option and the value; never
// another port than the one given (no port at all is not port 0).
struct endpoint_case {
  const char* name;
  const char* text;
  bool taken;
};

class ListenEndpoint : public HostProgram, public ::testing::WithParamInterface<endpoint_case> {};

TEST_P(ListenEndpoint, IsTakenOrRefusedByName) {
  const endpoint_case& c = GetParam();
  for (const std::string option : {"--listen", "--ssh"}) {
    const std::string other = option == "--listen" ? " --no-ssh" : " --no-telnet";
    const test::run_result r = test::run(test::host_program() + " --dir " + work + " " + option +
                                         " '" + c.text + "'" + other + " --exit-after 0");
    const std::string refusal = option + " must be IPv4-ADDRESS:PORT, not \"" + c.text + "\"";
    EXPECT_EQ(r.output.find(refusal) == std::string::npos, c.taken) << r.output;
    if (!c.taken) {
      EXPECT_NE(r.exit_code, 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListenEndpoint,
    ::testing::Values(endpoint_case{"AnyFreePort", "127.0.0.1:0", true},
                      endpoint_case{"HighestPort", "127.0.0.1:65535", true},
                      endpoint_case{"LeadingZeroAndANine", "127.0.0.1:09", true},
                      endpoint_case{"NoPortAfterTheColon", "127.0.0.1:", false},
                      endpoint_case{"NoColon", "127.0.0.1", false},
                      endpoint_case{"NoAddress", ":23", false},
                      endpoint_case{"PortPastTheLast", "127.0.0.1:65536", false},
                      endpoint_case{"SixDigits", "127.0.0.1:000023", false},
                      endpoint_case{"NotDigits", "127.0.0.1:2x", false},
                      endpoint_case{"Negative", "127.0.0.1:-1", false},
                      endpoint_case{"AName", "localhost:23", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
