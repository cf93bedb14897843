// `bbs-host attach` in tmux against a host started in the background with no
// terminal, as a service runs it: the main screen and the monitor's keys,
// detaching and attaching again, two consoles at once, ending the host from
// one of them; and the messages of an attach that finds no host.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "emulator/console_socket/protocol.h"
#include "tests/support/fixture.h"
#include "tests/support/tmux_pane.h"
#include "tests/support/wait.h"

namespace {

using test::tmux_pane;

bool has(const std::string& screen, const std::string& text) {
  return screen.find(text) != std::string::npos;
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The host is a real process: the tests wait for it.
using test::deadline_in;
using test::wait_until;

class AttachProgramTest : public test::HostFixture {
 protected:
  void SetUp() override {
    test::HostFixture::SetUp();
    if (test::run("tmux -V").exit_code != 0) GTEST_SKIP() << "tmux is not installed";
    socket_path = dir + "/" + console_link::socket_name;
  }
  // A host a failed test left running is stopped, and killed if it will not.
  void TearDown() override {
    if (host_alive()) {
      test::run("kill -TERM $(cat " + dir + "/HOST-PID)");
      if (!wait_until(deadline_in(), [&] { return !host_alive(); }))
        test::run("kill -KILL $(cat " + dir + "/HOST-PID)");
    }
    test::HostFixture::TearDown();
  }
  bool host_alive() {
    return test::exists(dir + "/HOST-PID") &&
           test::run("kill -0 $(cat " + dir + "/HOST-PID) 2>/dev/null").exit_code == 0;
  }
  // The host with no terminal: input from /dev/null, output to files; its
  // exit status goes to HOST-EXIT.
  void start_background_host(const std::string& options = "") {
    test::run("(" + test::host_command(dir, "--module full --no-telnet " + options) +
              " </dev/null >" + dir + "/host.out 2>" + dir + "/host.err & echo $! >" + dir +
              "/HOST-PID; wait $!; echo $? >" + dir + "/HOST-EXIT) >/dev/null 2>&1 &");
    ASSERT_TRUE(wait_until(deadline_in(), [&] { return test::exists(socket_path); }))
        << "no console socket";
  }
  // For a host that will not end: its state and threads, and where in the
  // kernel it waits, from /proc.
  std::string host_state() {
    std::string pid = test::read_file(dir + "/HOST-PID");
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    const std::string proc = "/proc/" + pid;
    std::string lines;
    std::istringstream status(test::read_file(proc + "/status"));
    for (std::string line; std::getline(status, line);)
      if (line.rfind("State:", 0) == 0 || line.rfind("Threads:", 0) == 0) lines += line + "\n";
    return "pid " + pid + "\n" + lines + "waiting in: " + test::read_file(proc + "/wchan") + "\n";
  }
  // The shell creates HOST-EXIT before it writes the status into it.
  bool exited() {
    const std::string status = test::read_file(dir + "/HOST-EXIT");
    return !status.empty() && status.back() == '\n';
  }
  void attach(tmux_pane& pane) {
    pane.type_line(test::host_program() + " attach --dir " + dir + "; echo ATTACH-EXITED=$?");
  }
  std::string socket_path;
};

// The host's console is 132x50: a larger terminal shows it whole at its top
// left, a smaller one its top left part.
TEST_F(AttachProgramTest, AConsoleOfAnotherSizeIsShownAtTheTopLeftClippedToTheTerminal) {
  start_background_host("--console-size 132x50");
  tmux_pane larger(140, 52, "attach-larger");
  attach(larger);
  ASSERT_TRUE(larger.wait_for([&](const std::string&) {
    return has(larger.row(49), "Ctrl-] detach (1 attached)");
  })) << larger.screen();
  EXPECT_TRUE(has(larger.row(0), "Channels in use: 0 of 16")) << larger.screen();
  EXPECT_EQ(larger.row(50).find_first_not_of(' '), std::string::npos) << larger.screen();

  tmux_pane smaller(100, 30, "attach-smaller");
  attach(smaller);
  ASSERT_TRUE(smaller.wait_for_text("Latest audit-trail entries")) << smaller.screen();
  ASSERT_TRUE(larger.wait_for([&](const std::string&) {
    return has(larger.row(49), "Ctrl-] detach (2 attached)");
  })) << larger.screen();
  // Row for row the same cells as far as the smaller terminal reaches; the
  // title's right end and the key rows are beyond it.
  const auto top_left = [](tmux_pane& pane) {
    std::string part;
    for (int row = 0; row < 30; ++row) {
      std::string text = pane.row(row).substr(0, 100);
      part += text.erase(text.find_last_not_of(' ') + 1) + "\n";
    }
    return part;
  };
  EXPECT_TRUE(wait_until(deadline_in(), [&] { return top_left(smaller) == top_left(larger); }))
      << top_left(smaller) << "\n"
      << top_left(larger);
  EXPECT_FALSE(has(smaller.screen(), "Channels in use")) << smaller.screen();
  EXPECT_FALSE(has(smaller.screen(), "ALT-X")) << smaller.screen();
  smaller.keys("C-]");
  ASSERT_TRUE(smaller.wait_for_text("ATTACH-EXITED=0")) << smaller.screen();
  larger.keys("M-x");
  larger.keys("Y");
  ASSERT_TRUE(larger.wait_for_text("ATTACH-EXITED=0")) << larger.screen();
  ASSERT_TRUE(wait_until(deadline_in(), [&] { return exited(); }));
}

TEST_F(AttachProgramTest, AttachDetachAttachAgainTwoConsolesAndEndTheHostFromOne) {
  start_background_host();
  struct stat st;
  ASSERT_EQ(::stat(socket_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  tmux_pane first(80, 25, "attach-first");
  attach(first);
  ASSERT_TRUE(first.wait_for_text("QD: Vantor: Installed!")) << first.screen();
  EXPECT_TRUE(has(first.row(24), "Ctrl-] detach (1 attached)")) << first.screen();
  EXPECT_TRUE(has(first.row(22), "ALT-V")) << first.screen();
  EXPECT_EQ(first.format("#{alternate_on}"), "1");
  first.keys("M-v");
  ASSERT_TRUE(first.wait_for_text("Monitor Window")) << first.screen();
  first.keys("T");  // four columns
  ASSERT_TRUE(first.wait_for_text("║   1 --------------  ")) << first.screen();

  first.keys("C-]");
  ASSERT_TRUE(first.wait_for_text("ATTACH-EXITED=0")) << first.screen();
  EXPECT_TRUE(has(first.screen(), "bbs-host attach: detached; the host in " + dir + " goes on"))
      << first.screen();
  first.expect_shell_back();
  EXPECT_FALSE(exited()) << "detaching ended the host";

  // Attached again, the window is as it was left; a second console shows
  // the same cells.
  attach(first);
  ASSERT_TRUE(first.wait_for_text("║   1 --------------  ")) << first.screen();
  tmux_pane second(80, 25, "attach-second");
  attach(second);
  ASSERT_TRUE(second.wait_for_text("║   1 --------------  ")) << second.screen();
  ASSERT_TRUE(wait_until(deadline_in(), [&] { return first.screen() == second.screen(); }))
      << first.screen() << "\n"
      << second.screen();

  // Keys from the second act for both.
  second.keys("Escape");
  ASSERT_TRUE(first.wait_for_text("Ctrl-] detach (2 attached)")) << first.screen();
  second.keys("M-x");
  ASSERT_TRUE(first.wait_for_text("End the host? Press Y")) << first.screen();
  second.keys("Y");
  for (tmux_pane* pane : {&first, &second}) {
    ASSERT_TRUE(pane->wait_for_text("ATTACH-EXITED=0")) << pane->screen();
    EXPECT_TRUE(has(pane->screen(), "bbs-host attach: the host has ended (it shut down in order)"))
        << pane->screen();
    pane->expect_shell_back();
  }
  ASSERT_TRUE(wait_until(deadline_in(), [&] { return exited(); }));
  EXPECT_EQ(test::read_file(dir + "/HOST-EXIT"), "0\n");
  EXPECT_FALSE(test::exists(socket_path)) << "the socket outlived the host";
  const std::string trail = test::read_file(dir + "/AUDIT.LOG");
  EXPECT_EQ(count_of(trail, "Console attached"), 3) << trail;
  EXPECT_EQ(count_of(trail, "Console detached"), 3) << trail;
  // With no terminal the host's audit trail went to its standard output.
  EXPECT_TRUE(has(test::read_file(dir + "/host.out"), "Console attached"));
}

// The host on a terminal of its own and two consoles attached to it: a key
// from any of the three shows the same screen, colours and all, on every one.
TEST_F(AttachProgramTest, TheHostsTerminalAndTwoAttachedConsolesShowTheSameScreen) {
  tmux_pane host(80, 25, "host-terminal");
  host.type_line("cd " + dir + " && " + test::host_command(dir, "--module full --no-telnet") +
                 "; echo HOST-EXITED=$?");
  ASSERT_TRUE(host.wait_for_text("QD: Vantor: Installed!")) << host.screen();
  ASSERT_TRUE(wait_until(test::deadline_in(), [&] { return test::exists(socket_path); }))
      << host.screen();
  tmux_pane first(80, 25, "attach-first");
  tmux_pane second(80, 25, "attach-second");
  attach(first);
  attach(second);
  tmux_pane* const panes[] = {&host, &first, &second};
  // Each pane shows `text`, and all three the same cells.
  auto all_show = [&](const std::string& text) {
    return wait_until(test::deadline_in(), [&] {
      const std::string shown = host.screen_with_colours();
      return has(host.screen(), text) && first.screen_with_colours() == shown &&
             second.screen_with_colours() == shown;
    });
  };
  auto screens = [&] {
    std::string all;
    for (tmux_pane* pane : panes) all += pane->screen() + "----\n";
    return all;
  };
  ASSERT_TRUE(all_show("Ctrl-] detach (2 attached)")) << screens();

  host.keys("M-v");
  ASSERT_TRUE(all_show("Monitor Window")) << screens();
  first.keys("T");  // four columns
  ASSERT_TRUE(all_show("║   1 --------------  ")) << screens();
  second.keys("Escape");
  ASSERT_TRUE(all_show("Latest audit-trail entries")) << screens();
  second.keys("M-x");
  ASSERT_TRUE(all_show("End the host? Press Y")) << screens();
  first.keys("n");
  ASSERT_TRUE(all_show("The host goes on.")) << screens();

  host.keys("M-x");
  ASSERT_TRUE(all_show("End the host? Press Y")) << screens();
  host.keys("Y");
  ASSERT_TRUE(host.wait_for_text("HOST-EXITED=0")) << host.screen();
  for (tmux_pane* pane : {&first, &second}) {
    ASSERT_TRUE(pane->wait_for_text("ATTACH-EXITED=0")) << pane->screen();
    EXPECT_TRUE(has(pane->screen(), "bbs-host attach: the host has ended (it shut down in order)"))
        << pane->screen();
  }
}

// `bbs-host --dir DIR &` and then attach in the same terminal: the host in
// the background takes no console and writes nothing there.
TEST_F(AttachProgramTest, AHostInTheShellsBackgroundLeavesItsTerminalToAttach) {
  tmux_pane pane(80, 25, "attach-job");
  pane.type_line(test::host_command(dir, "--module full --no-telnet") + " & echo $! >" + dir +
                 "/HOST-PID");
  ASSERT_TRUE(pane.wait_for_text("attach with: bbs-host attach --dir " + dir)) << pane.screen();
  ASSERT_TRUE(wait_until(deadline_in(), [&] { return test::exists(socket_path); }))
      << pane.screen();
  attach(pane);
  ASSERT_TRUE(pane.wait_for_text("QD: Vantor: Installed!")) << pane.screen();
  pane.keys("M-v");
  ASSERT_TRUE(pane.wait_for_text("Monitor Window")) << pane.screen();
  pane.keys("C-]");
  ASSERT_TRUE(pane.wait_for_text("ATTACH-EXITED=0")) << pane.screen();
  // Neither the audit trail nor a message came out on the shell's screen.
  EXPECT_FALSE(has(pane.screen(), "Console")) << pane.screen();
  attach(pane);
  ASSERT_TRUE(pane.wait_for_text("Monitor Window")) << pane.screen();
  pane.keys("Escape");
  ASSERT_TRUE(pane.wait_for_text("Latest audit-trail entries")) << pane.screen();
  pane.keys("M-x");
  ASSERT_TRUE(pane.wait_for_text("End the host? Press Y")) << pane.screen();
  pane.keys("y");
  ASSERT_TRUE(pane.wait_for_text("the host has ended (it shut down in order)")) << pane.screen();
  pane.type_line("wait; echo $? >" + dir + "/HOST-EXIT");
  ASSERT_TRUE(wait_until(deadline_in(), [&] { return exited(); }));
  EXPECT_EQ(test::read_file(dir + "/HOST-EXIT"), "0\n");
  EXPECT_FALSE(test::exists(socket_path));
}

// As a service manager stops it: SIGTERM, and the host shuts down in order.
TEST_F(AttachProgramTest, SigtermEndsTheHostInOrderAndTheConsoleSaysSo) {
  start_background_host();
  tmux_pane pane(80, 25, "attach-term");
  attach(pane);
  ASSERT_TRUE(pane.wait_for_text("QD: Vantor: Installed!")) << pane.screen();
  test::run("kill -TERM $(cat " + dir + "/HOST-PID)");
  ASSERT_TRUE(wait_until(deadline_in(), [&] { return exited(); }))
      << "the host goes on after SIGTERM:\n"
      << host_state() << "its messages:\n"
      << test::read_file(dir + "/host.err");
  EXPECT_EQ(test::read_file(dir + "/HOST-EXIT"), "0\n");
  ASSERT_TRUE(pane.wait_for_text("ATTACH-EXITED=0")) << pane.screen();
  EXPECT_TRUE(has(pane.screen(), "the host has ended (it shut down in order)")) << pane.screen();
  EXPECT_FALSE(test::exists(socket_path));
  EXPECT_TRUE(has(test::read_file(dir + "/AUDIT.LOG"), "QD: Vantor: Shut Down!"));
}

TEST_F(AttachProgramTest, AnAttachedConsoleFollowsResizes) {
  start_background_host();
  tmux_pane pane(60, 20, "attach-resize");
  attach(pane);
  ASSERT_TRUE(pane.wait_for_text("Terminal too small: 60 x 20.")) << pane.screen();
  pane.tmux("resize-window -t main -x 90 -y 30");
  ASSERT_TRUE(pane.wait_for_text("Latest audit-trail entries")) << pane.screen();
  pane.keys("C-]");
  ASSERT_TRUE(pane.wait_for_text("ATTACH-EXITED=0")) << pane.screen();
}

// The terminal of an attached console goes away (an SSH connection drops):
// the console detaches and the host goes on.
TEST_F(AttachProgramTest, AConsoleWhoseTerminalGoesAwayDetaches) {
  start_background_host();
  {
    tmux_pane pane(80, 25, "attach-gone");
    attach(pane);
    ASSERT_TRUE(pane.wait_for_text("QD: Vantor: Installed!")) << pane.screen();
  }  // the tmux server and its terminal end here
  ASSERT_TRUE(wait_until(
      deadline_in(), [&] { return has(test::read_file(dir + "/AUDIT.LOG"), "Console detached"); }));
  EXPECT_FALSE(exited());
  EXPECT_TRUE(test::exists(socket_path));
}

// `bbs-host attach` run as the unprivileged user nobody: stopped by the
// directory's mode, then by the socket's, then (both opened up) by the host's
// check of the peer's user ID.
TEST_F(AttachProgramTest, AnotherUsersAttachIsRefusedAndToldWhy) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to attach as another user";
  const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  if (test::run(as_nobody + "test -x " + test::host_program()).exit_code != 0)
    GTEST_SKIP() << "the user nobody cannot run " << test::host_program();
  start_background_host();
  const std::string attach = as_nobody + test::host_program() + " attach --dir " + dir;
  test::run_result r = test::run(attach);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(has(r.output, "cannot enter " + dir + ": Permission denied")) << r.output;

  ASSERT_EQ(::chmod(dir.c_str(), 0711), 0);
  r = test::run(attach);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(has(r.output, socket_path + ": permission denied")) << r.output;

  ASSERT_EQ(::chmod(socket_path.c_str(), 0666), 0);
  tmux_pane pane(80, 25, "attach-nobody");
  pane.type_line(attach + "; echo ATTACH-EXITED=$?");
  ASSERT_TRUE(pane.wait_for_text("ATTACH-EXITED=1")) << pane.screen();
  EXPECT_TRUE(has(pane.screen(), "refused: this console belongs to")) << pane.screen();
  const std::string trail = test::read_file(dir + "/AUDIT.LOG");
  EXPECT_TRUE(has(trail, "Console refused")) << trail;
  EXPECT_FALSE(has(trail, "Console attached")) << trail;
}

TEST_F(AttachProgramTest, AnAttachThatFindsNoHostSaysWhy) {
  const std::string attach = test::host_program() + " attach --dir " + dir;
  test::run_result r = test::run(attach);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(has(r.output, "no host is running in " + dir)) << r.output;

  r = test::run(attach.substr(0, attach.size() - dir.size()) + dir + "/missing");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(has(r.output, "cannot enter " + dir + "/missing")) << r.output;

  start_background_host();
  // A host there, but no terminal to show it on.
  r = test::run(attach + " </dev/null");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(has(r.output, "standard input and output must be a terminal")) << r.output;
  test::run("kill -KILL $(cat " + dir + "/HOST-PID)");
  ASSERT_TRUE(wait_until(deadline_in(), [&] { return exited(); }));
  // What a crashed host leaves behind.
  r = test::run(attach);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(has(r.output, "no host answers on " + socket_path)) << r.output;
}

}  // namespace
