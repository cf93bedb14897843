// End to end: bbs-host as the sysop runs it, and Debian's telnet client in a
// real terminal (tmux) signing up, logging off and logging on again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/fixture.h"
#include "tests/support/telnet_client.h"
#include "tools/common/loopback_host.h"

namespace {

class DebianTelnet : public test::HostFixture {
 protected:
  void SetUp() override {
    test::HostFixture::SetUp();
    session = "vantor-telnet-" + std::to_string(getpid());
  }
  void TearDown() override {
    test::run("tmux kill-session -t " + session + " 2>/dev/null");
    if (host.pid > 0) loopback::stop_host(host.pid);
    test::HostFixture::TearDown();
  }
  // Starts bbs-host on an ephemeral port in bbs/; the port it listens on, 0
  // when it does not.
  uint16_t start_host() {
    std::filesystem::create_directory(host_dir());
    host = loopback::start_host("test_callers", host_dir(), {"--exit-after", "120"});
    return static_cast<uint16_t>(host.port);
  }
  std::string host_dir() const { return dir + "/bbs"; }
  std::string pane() { return test::run("tmux capture-pane -p -t " + session).output; }
  bool pane_shows(const std::string& what) {
    for (int i = 0; i < 1000; ++i) {
      if (pane().find(what) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void type(const std::string& text) {
    test::run("tmux send-keys -t " + session + " -l '" + text + "'");
    test::run("tmux send-keys -t " + session + " Enter");
  }
  std::string session;
  loopback::host_process host;
};

TEST_F(DebianTelnet, SignsUpLogsOffAndLogsOnAgain) {
  const uint16_t port = start_host();
  ASSERT_NE(port, 0) << test::read_file(host_dir() + "/host.err");
  // The pane stays after telnet ends, to read its last words.
  ASSERT_EQ(test::run("tmux new-session -d -x 80 -y 25 -s " + session + " 'telnet 127.0.0.1 " +
                      std::to_string(port) + "; sleep 60'")
                .exit_code,
            0);
  ASSERT_TRUE(pane_shows("User-ID (or NEW):")) << pane();
  type("NEW");
  ASSERT_TRUE(pane_shows("Choose a user-ID")) << pane();
  type("Tess");
  ASSERT_TRUE(pane_shows("Choose a password")) << pane();
  type("Marmot-6290");
  ASSERT_TRUE(pane_shows("Type it again:")) << pane();
  type("Marmot-6290");
  ASSERT_TRUE(pane_shows("Welcome, Tess!")) << pane();
  EXPECT_EQ(pane().find("Marmot-6290"), std::string::npos) << "no echo of the password";
  type("G");
  ASSERT_TRUE(pane_shows("Goodbye! Call again soon.")) << pane();
  ASSERT_TRUE(pane_shows("Connection closed")) << pane();

  // Log on again with a client of our own.
  test::TelnetClient c(port);
  auto until = [&](const std::string& what) {
    return test::run_until(
        nullptr, {&c}, [&] { return c.text().find(what) != std::string::npos; }, 5000);
  };
  ASSERT_TRUE(until("User-ID (or NEW): "));
  c.send_line("tess");
  ASSERT_TRUE(until("Password: "));
  c.send_line("Marmot-6290");
  ASSERT_TRUE(until("Welcome, Tess!")) << c.text();
  const std::string accounts = test::read_file(host_dir() + "/ACCOUNTS.DAT");
  EXPECT_EQ(accounts.rfind("Tess:$argon2id$", 0), 0u) << accounts;
}

TEST_F(DebianTelnet, AnAddressOutsideLoopbackOnlyWhenAskedAndWithAWarning) {
  test::run_result bad = test::run(test::host_program() + " --dir " + dir +
                                   "/bbs --no-ssh --listen nowhere:23 --exit-after 0");
  EXPECT_NE(bad.exit_code, 0);
  EXPECT_NE(bad.output.find("--listen must be IPv4-ADDRESS:PORT"), std::string::npos) << bad.output;
  test::run_result open = test::run(test::host_program() + " --dir " + dir +
                                    "/bbs --no-ssh --listen 0.0.0.0:0 --exit-after 0");
  EXPECT_EQ(open.exit_code, 0) << open.output;
  EXPECT_NE(open.output.find("bbs-host: warning: listening on 0.0.0.0, outside the loopback"),
            std::string::npos)
      << open.output;
  test::run_result plain = test::run(test::host_program() + " --dir " + dir +
                                     "/bbs --no-ssh --listen 127.0.0.1:0 --exit-after 0");
  EXPECT_EQ(plain.output.find("warning"), std::string::npos) << plain.output;
}

// The default port may be taken by another host: that is only a warning.
// A port the sysop names is one callers are told to use, so the host stops.
TEST_F(DebianTelnet, ABusyListenPortStopsTheHostWithTheReason) {
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string endpoint = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  test::run_result busy = test::run(test::host_program() + " --dir " + dir + "/bbs --listen " +
                                    endpoint + " --exit-after 0");
  ::close(holder);
  EXPECT_EQ(busy.exit_code, 1) << busy.output;
  EXPECT_NE(busy.output.find("bbs-host: " + endpoint +
                             ": Address already in use (choose another --listen port, or "
                             "--no-telnet)"),
            std::string::npos)
      << busy.output;
}

// SIGTERM, as a service manager sends it: the caller reads the host's one
// line of notice, then the connection ends.
TEST_F(DebianTelnet, AnOrderlyShutdownTellsTheCallerFirst) {
  const uint16_t port = start_host();
  ASSERT_NE(port, 0) << test::read_file(host_dir() + "/host.err");
  test::TelnetClient caller(port);
  ASSERT_TRUE(test::run_until(
      [] {}, {&caller},
      [&] { return caller.text().find("User-ID (or NEW): ") != std::string::npos; }));
  const int status = loopback::stop_host(host.pid);
  host.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(test::run_until([] {}, {&caller}, [&] { return caller.closed_by_server(); }));
  EXPECT_NE(caller.text().find("\r\nThe system is going down now. Goodbye!\r\n"), std::string::npos)
      << caller.text();
}

}  // namespace
