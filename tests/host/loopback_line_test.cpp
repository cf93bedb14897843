// The load benchmark's and the soak run's callers, over telnet and over SSH
// with libssh's client, against a bbs-host process: what they read, what
// they type, the end of the call, and a host key other than the pinned one.
#include "tools/common/loopback_line.h"

#include <poll.h>

#include <string>

#include "tests/support/host_process_fixture.h"
#include "tests/support/wait.h"

namespace {

class LoopbackLine : public test::HostProcessFixture, public ::testing::WithParamInterface<bool> {
 protected:
  // Waits a moment on the line's socket as the tools do and takes what
  // arrived; false once the line is closed.
  static bool take(loopback::caller_line& line, loopback::telnet_text& text) {
    pollfd ready{line.fd(), POLLIN, 0};
    const bool readable = ::poll(&ready, 1, 20) > 0 && (ready.revents & POLLIN) != 0;
    return line.receive(text, readable);
  }
  // Takes what arrives until `text` holds `what`, or the line is closed.
  bool read_until(loopback::caller_line& line, loopback::telnet_text& text,
                  const std::string& what) {
    test::wait_until(test::deadline_in(), [&] {
      return !take(line, text) || text.text.find(what) != std::string::npos;
    });
    return text.text.find(what) != std::string::npos;
  }
  bool read_until_closed(loopback::caller_line& line, loopback::telnet_text& text) {
    return test::wait_until(test::deadline_in(), [&] { return !take(line, text); });
  }
  bool open(loopback::caller_line& line) {
    if (!GetParam()) return line.open_telnet(host.port);
    std::string error;
    const bool opened =
        line.open_ssh(host.ssh_port, loopback::read_file(bbs + "/SSHHOST.PUB"), &error);
    EXPECT_TRUE(opened) << error;
    return opened;
  }
};

TEST_P(LoopbackLine, ReadsThePromptsTypesAnswersAndSeesTheHostHangUp) {
  host = loopback::start_host("loopback line test", bbs, {"--exit-after", "120"});
  ASSERT_NE(host.port, 0);
  loopback::caller_line line;
  ASSERT_TRUE(open(line));
  loopback::telnet_text text;
  ASSERT_TRUE(read_until(line, text, "User-ID (or NEW): ")) << text.text;
  ASSERT_TRUE(line.send("NEW\r\n"));
  ASSERT_TRUE(read_until(line, text, "Choose a user-ID")) << text.text;
  EXPECT_TRUE(take(line, text)) << "a line with nothing new on it is still open";
  EXPECT_EQ(loopback::stop_host(host.pid), 0);
  host.pid = -1;
  EXPECT_TRUE(read_until_closed(line, text)) << "the line stays open after the host has gone";
}

INSTANTIATE_TEST_SUITE_P(Ways, LoopbackLine, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Ssh" : "Telnet"; });

class LoopbackSshLine : public test::HostProcessFixture {};

TEST_F(LoopbackSshLine, RefusesAHostKeyOtherThanThePinnedOne) {
  host = loopback::start_host("loopback line test", bbs, {"--exit-after", "120"});
  ASSERT_NE(host.ssh_port, 0);
  loopback::caller_line line;
  std::string error;
  EXPECT_FALSE(line.open_ssh(
      host.ssh_port,
      "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOv1aY6dtmR9iOG2uVa8NB3rdAhO9VVBx1fUwTeE5Q1C x\n",
      &error));
  EXPECT_EQ(error, "the host key is not the pinned one");
  EXPECT_FALSE(line.is_open());
}

}  // namespace
