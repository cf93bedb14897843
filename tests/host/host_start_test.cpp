// bbs-host's start as a service sees it: one host per working directory, a
// first settings file with logging on, and a listener it cannot have.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tests/support/fixture.h"

namespace {

using test::read_file;

class HostStart : public test::HostFixture {
 protected:
  void SetUp() override {
    test::HostFixture::SetUp();
    work = dir + "/bbs";
  }
  test::run_result host(const std::string& arguments) {
    return test::run(test::host_command(work, arguments));
  }
  std::string work;
};

TEST_F(HostStart, ASecondHostInTheSameDirectoryRefusesNamingTheFirst) {
  // The first host runs until the second has tried, then stops on SIGTERM.
  const std::string first_out = dir + "/first.out";
  const std::string command =
      test::host_command(work, "--no-ssh > " + first_out + " 2>&1 </dev/null") +
      " & pid=$!; while kill -0 $pid 2>/dev/null && ! grep -q 'QD: Vantor: Installed!' " +
      first_out + "; do sleep 0.05; done; echo first=$pid; " +
      test::host_command(work, "--no-ssh --exit-after 5 </dev/null 2>&1") +
      "; echo second=$?; kill -TERM $pid; wait $pid; echo first_exit=$?";
  const test::run_result r = test::run(command);
  const size_t at = r.output.find("first=");
  ASSERT_NE(at, std::string::npos) << r.output;
  const std::string pid = r.output.substr(at + 6, r.output.find('\n', at) - at - 6);
  EXPECT_NE(r.output.find("bbs-host: another host runs in " + work + " (process " + pid +
                          "); stop it or choose another --dir"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("second=1\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("first_exit=0"), std::string::npos) << r.output;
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

class LoggingFromTheStart : public HostStart,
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

TEST_F(HostStart, HostConfigLogToDiskIsYesOrNo) {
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

TEST_F(HostStart, WithoutATerminalADefaultPortTakenStopsTheHost) {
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
