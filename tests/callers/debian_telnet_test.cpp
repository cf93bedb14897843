// End to end: bbs-host as the sysop runs it, and Debian's telnet client in a
// real terminal (tmux) signing up, logging off and logging on again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/fixture.h"
#include "tests/support/telnet_client.h"
#include "tests/support/tmux_pane.h"
#include "tools/common/loopback_host.h"

namespace {

class DebianTelnet : public test::HostFixture {
 protected:
  void TearDown() override {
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
  loopback::host_process host;
};

TEST_F(DebianTelnet, SignsUpLogsOffAndLogsOnAgain) {
  const uint16_t port = start_host();
  ASSERT_NE(port, 0) << test::read_file(host_dir() + "/host.err");
  // telnet in a shell of a private tmux server: the pane stays after telnet
  // ends, to read its last words.
  test::tmux_pane pane(80, 25, "telnet");
  pane.type_line("telnet 127.0.0.1 " + std::to_string(port));
  ASSERT_TRUE(pane.wait_for_text("User-ID (or NEW):")) << pane.screen();
  pane.type_line("NEW");
  ASSERT_TRUE(pane.wait_for_text("Choose a user-ID")) << pane.screen();
  pane.type_line("Tess");
  ASSERT_TRUE(pane.wait_for_text("Choose a password")) << pane.screen();
  pane.type_line("Marmot-6290");
  ASSERT_TRUE(pane.wait_for_text("Type it again:")) << pane.screen();
  pane.type_line("Marmot-6290");
  ASSERT_TRUE(pane.wait_for_text("Welcome, Tess!")) << pane.screen();
  EXPECT_EQ(pane.screen().find("Marmot-6290"), std::string::npos) << "no echo of the password";
  pane.type_line("G");
  ASSERT_TRUE(pane.wait_for_text("Goodbye! Call again soon.")) << pane.screen();
  ASSERT_TRUE(pane.wait_for_text("Connection closed")) << pane.screen();

  // Log on again with a client of our own.
  test::TelnetClient c(port);
  auto until = [&](const std::string& what) {
    return test::run_until(nullptr, {&c}, [&] { return c.text().find(what) != std::string::npos; });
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
                                     "/bbs --no-ssh --no-web --listen 127.0.0.1:0 --exit-after 0");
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
  ASSERT_TRUE(test::run_until(nullptr, {&caller}, [&] {
    return caller.text().find("User-ID (or NEW): ") != std::string::npos;
  }));
  const int status = loopback::stop_host(host.pid);
  host.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(test::run_until(nullptr, {&caller}, [&] { return caller.closed_by_server(); }));
  EXPECT_NE(caller.text().find("\r\nThe system is going down now. Goodbye!\r\n"), std::string::npos)
      << caller.text();
}

}  // namespace
