// The sysop's chat from a real terminal (a private tmux server running the
// host program) with a telnet caller on loopback: the letters typed on the
// UTF-8 terminal reach the caller as the same letters, the caller's reach
// the terminal's upper pane, and Esc gives the main screen back.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/fixture.h"
#include "tests/support/telnet_client.h"
#include "tests/support/tmux_pane.h"

namespace {

using test::tmux_pane;

class ChatTerminalTest : public test::HostFixture {
 protected:
  void SetUp() override {
    test::HostFixture::SetUp();
    if (test::run("tmux -V").exit_code != 0) GTEST_SKIP() << "tmux is not installed";
  }
  // The telnet port the host in the pane chose, from its first messages.
  uint16_t telnet_port() {
    const std::string messages = test::read_file(dir + "/BBSHOST.ERR");
    const std::string mark = "listening on 127.0.0.1:";
    const size_t at = messages.find(mark);
    return at == std::string::npos ? 0 : uint16_t(std::stoi(messages.substr(at + mark.size())));
  }
  // Reads the caller (the host runs in another process) until it holds `text`.
  bool caller_reads(test::TelnetClient& caller, const std::string& text) {
    return test::run_until([] {}, {&caller},
                           [&] { return caller.text().find(text) != std::string::npos; });
  }
  bool answer(test::TelnetClient& caller, const std::string& prompt, const std::string& line) {
    if (!caller_reads(caller, prompt)) return false;
    caller.clear_text();
    return caller.send_line(line);
  }
};

TEST_F(ChatTerminalTest, TheTerminalsLettersReachTheCallerAndTheCallersReachThePane) {
  tmux_pane pane(80, 25);
  pane.type_line("cd " + dir + " && " + test::host_program() + " --dir " + dir +
                 " --module full --listen 127.0.0.1:0 --no-ssh; echo HOST-EXITED=$?");
  ASSERT_TRUE(pane.wait_for_text("Callers connect with: telnet 127.0.0.1:")) << pane.screen();
  test::TelnetClient tess(telnet_port());
  ASSERT_TRUE(tess.connected());
  ASSERT_TRUE(answer(tess, "User-ID (or NEW): ", "NEW"));
  ASSERT_TRUE(answer(tess, "Choose a user-ID", "Tess"));
  ASSERT_TRUE(answer(tess, "Choose a password", "pass-Tess"));
  ASSERT_TRUE(answer(tess, "Type it again: ", "pass-Tess"));
  ASSERT_TRUE(caller_reads(tess, "Your choice: "));

  pane.keys("M-c");
  ASSERT_TRUE(pane.wait_for_text("Chat with which channel")) << pane.screen();
  pane.keys("0 Enter");
  ASSERT_TRUE(caller_reads(tess, "*** The sysop has joined you ***"));
  ASSERT_TRUE(pane.wait_for_text("Esc ends the chat")) << pane.screen();

  ASSERT_TRUE(tess.send_line("caf\xc3\xa9 au lait?"));
  ASSERT_TRUE(pane.wait_for_text(" café au lait?")) << pane.screen();
  pane.tmux("send-keys -t main -l " + test::quoted("Grüße, déjà vu"));
  ASSERT_TRUE(pane.wait_for_text(" > Grüße, déjà vu_")) << pane.screen();
  pane.keys("Enter");
  ASSERT_TRUE(caller_reads(tess,
                           "Sysop: Gr\xc3\xbc\xc3\x9f"
                           "e, d\xc3\xa9j\xc3\xa0 vu\r\n"))
      << tess.text();

  tess.clear_text();
  pane.keys("Escape");
  ASSERT_TRUE(caller_reads(tess, "*** The sysop has left you ***"));
  ASSERT_TRUE(pane.wait_for_text("ended: the sysop left.")) << pane.screen();
  pane.keys("M-x");
  ASSERT_TRUE(pane.wait_for_text("End the host? Press Y")) << pane.screen();
  pane.keys("y");
  ASSERT_TRUE(pane.wait_for_text("HOST-EXITED=0")) << pane.screen();
}

}  // namespace
