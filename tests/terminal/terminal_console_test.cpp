// The host program on a real terminal (a private tmux server): the main
// screen, ALT-V and the monitor's keys, ALT-X with Y, a terminal too small
// for the screen, and the terminal given back after every way of ending,
// signals and crashes included.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/fixture.h"
#include "tests/support/telnet_client.h"
#include "tests/support/tmux_pane.h"
#include "tests/support/wait.h"

namespace {

using test::tmux_pane;

bool has(const std::string& screen, const std::string& text) {
  return screen.find(text) != std::string::npos;
}

class TerminalConsoleTest : public test::HostFixture {
 protected:
  void SetUp() override {
    test::HostFixture::SetUp();
    if (test::run("tmux -V").exit_code != 0) GTEST_SKIP() << "tmux is not installed";
  }
  std::string host_command(const std::string& options = "") {
    return test::host_program() + " --dir " + dir + " --module full --no-telnet --no-ssh " +
           options;
  }
  // The host started from the pane's shell, the exit status echoed after it.
  void start_host(tmux_pane& pane, const std::string& options = "") {
    pane.type_line("cd " + dir + " && " + host_command(options) + "; echo HOST-EXITED=$?");
  }
};

TEST_F(TerminalConsoleTest, MainScreenMonitorKeysAndAltXWithY) {
  tmux_pane pane(80, 25);
  start_host(pane, "--channels 100");
  // The main screen, once the delayed start has written its entries.
  ASSERT_TRUE(pane.wait_for_text("QD: Vantor: Installed!")) << pane.screen();
  EXPECT_EQ(pane.format("#{alternate_on}"), "1");
  EXPECT_EQ(pane.format("#{cursor_flag}"), "0");
  EXPECT_TRUE(has(pane.screen(), "Latest audit-trail entries")) << pane.screen();
  EXPECT_TRUE(has(pane.screen(), "Channels in use: 0 of 100")) << pane.screen();
  EXPECT_TRUE(has(pane.row(1),
                  "No callers can connect: telnet is off (--no-telnet), ssh is off (--no-ssh)"))
      << pane.screen();
  EXPECT_TRUE(has(pane.row(22), "ALT-V")) << pane.screen();
  EXPECT_TRUE(has(pane.row(23), "ALT-X")) << pane.screen();
  EXPECT_FALSE(has(pane.screen(), "HOST-EXITED")) << "the audit echo reached the screen";

  pane.keys("M-v");
  ASSERT_TRUE(pane.wait_for_text("Monitor Window")) << pane.screen();
  const std::string window = pane.screen();
  EXPECT_EQ(
      pane.row(0), "╔" + [] {
        std::string s;
        for (int i = 0; i < 78; ++i) s += "═";
        return s;
      }() + "╗");
  EXPECT_TRUE(has(window, "║  1 ---------- -----------------------  17 ---------- ")) << window;
  EXPECT_TRUE(has(window, "╟User-ID───┬ch┬sts┬Data")) << window;
  // The frame's light cyan on blue (PC attribute 27) arrives as ANSI 96;44.
  const std::string colours = pane.screen_with_colours();
  EXPECT_TRUE(has(colours, "96") && has(colours, "44")) << colours;

  pane.keys("T");  // four columns
  ASSERT_TRUE(pane.wait_for_text("║   1 --------------  17 --------------  33 ")) << pane.screen();
  pane.keys("H");  // channel numbers in hexadecimal
  ASSERT_TRUE(pane.wait_for_text("║  00 --------------  10 --------------  20 ")) << pane.screen();
  const std::string first_page = pane.row(3);
  pane.keys("NPage");
  ASSERT_TRUE(pane.wait_for([&](const std::string&) { return pane.row(3) != first_page; }))
      << pane.screen();
  EXPECT_TRUE(has(pane.row(3), "40 ---")) << pane.screen();  // channel 64 starts page two

  pane.keys("?");
  ASSERT_TRUE(pane.wait_for_text("Vantor Help")) << pane.screen();
  EXPECT_TRUE(has(pane.screen(), "Press Any Key"));
  EXPECT_TRUE(has(pane.screen(), "║ T - Toggle view between two and four columns."))
      << pane.screen();
  pane.keys("Escape");  // a lone Esc, told from a sequence by its wait
  ASSERT_TRUE(pane.wait_for([](const std::string& s) { return !has(s, "Vantor Help"); }))
      << pane.screen();
  EXPECT_TRUE(has(pane.screen(), "Monitor Window")) << "the first Esc only closes the box";
  pane.keys("Escape");
  ASSERT_TRUE(pane.wait_for_text("Latest audit-trail entries")) << pane.screen();

  pane.keys("M-x");
  ASSERT_TRUE(pane.wait_for_text("End the host? Press Y")) << pane.screen();
  pane.keys("n");
  ASSERT_TRUE(pane.wait_for_text("The host goes on.")) << pane.screen();
  EXPECT_FALSE(has(pane.screen(), "HOST-EXITED"));
  pane.keys("M-x");
  ASSERT_TRUE(pane.wait_for_text("End the host? Press Y")) << pane.screen();
  pane.keys("Y");
  ASSERT_TRUE(pane.wait_for_text("HOST-EXITED=0")) << pane.screen();
  pane.expect_shell_back();
  // The host shut down in order: its audit trail has the module's shutdown.
  EXPECT_TRUE(has(test::read_file(dir + "/AUDIT.LOG"), "QD: Vantor")) << "no audit trail";
}

TEST_F(TerminalConsoleTest, AltNRunsTheNightlyCleanupOnlyWithY) {
  tmux_pane pane(80, 25);
  start_host(pane);
  ASSERT_TRUE(pane.wait_for_text("QD: Vantor: Installed!")) << pane.screen();
  test::write_file(dir + "/QD_VN.LOG", "yesterday's events\n");
  pane.keys("M-n");
  ASSERT_TRUE(pane.wait_for_text("Run the nightly cleanup now? Press Y")) << pane.screen();
  pane.keys("n");
  ASSERT_TRUE(pane.wait_for_text("The nightly cleanup was not run.")) << pane.screen();
  EXPECT_EQ(test::read_file(dir + "/QD_VN.LOG"), "yesterday's events\n") << "asked, not run";
  pane.keys("M-n");
  ASSERT_TRUE(pane.wait_for_text("Run the nightly cleanup now? Press Y")) << pane.screen();
  pane.keys("y");
  ASSERT_TRUE(pane.wait_for_text("Nightly cleanup run on request.")) << pane.screen();
  // The cleanup moved the activity log to QD_VN.OLD.
  EXPECT_EQ(test::read_file(dir + "/QD_VN.OLD").rfind("yesterday's events\n", 0), 0u);
  EXPECT_FALSE(has(test::read_file(dir + "/QD_VN.LOG"), "yesterday's events"));
  pane.keys("M-x");
  pane.keys("y");
  ASSERT_TRUE(pane.wait_for_text("HOST-EXITED=0")) << pane.screen();
}

// Letters typed on a UTF-8 terminal, those from "á" to "ú" too, go into a
// message as the host's code page 437 letters; ALT still works around them.
TEST_F(TerminalConsoleTest, AMessageTakesTheLettersTypedOnTheTerminal) {
  tmux_pane pane(80, 25);
  start_host(pane);
  ASSERT_TRUE(pane.wait_for_text("Latest audit-trail entries")) << pane.screen();
  pane.keys("M-m");
  ASSERT_TRUE(pane.wait_for_text("Message to which channel")) << pane.screen();
  pane.keys("Enter");
  ASSERT_TRUE(pane.wait_for_text("To every caller: _")) << pane.screen();
  pane.tmux("send-keys -t main -l " + test::quoted("Grüße, café ö Ä ú"));
  ASSERT_TRUE(pane.wait_for_text("To every caller: Grüße, café ö Ä ú_")) << pane.screen();
  pane.keys("Enter");
  ASSERT_TRUE(pane.wait_for_text("Message sent to 0 callers.")) << pane.screen();
  EXPECT_TRUE(has(test::read_file(dir + "/AUDIT.LOG"),
                  "to every caller (0): Gr\x81\xe1"
                  "e, caf\x82 \x94 \x8e \xa3"))
      << test::read_file(dir + "/AUDIT.LOG");
  pane.keys("M-x");
  ASSERT_TRUE(pane.wait_for_text("End the host? Press Y")) << pane.screen();
  pane.keys("y");
  ASSERT_TRUE(pane.wait_for_text("HOST-EXITED=0")) << pane.screen();
}

TEST_F(TerminalConsoleTest, CtrlCAsksAsAltXDoes) {
  tmux_pane pane(80, 25);
  start_host(pane);
  ASSERT_TRUE(pane.wait_for_text("Latest audit-trail entries")) << pane.screen();
  pane.keys("C-c");
  ASSERT_TRUE(pane.wait_for_text("End the host? Press Y")) << pane.screen();
  pane.keys("n");
  ASSERT_TRUE(pane.wait_for_text("The host goes on.")) << pane.screen();
  EXPECT_FALSE(has(pane.screen(), "HOST-EXITED"));
  pane.keys("C-c");
  ASSERT_TRUE(pane.wait_for_text("End the host? Press Y")) << pane.screen();
  pane.keys("y");
  ASSERT_TRUE(pane.wait_for_text("HOST-EXITED=0")) << pane.screen();
  pane.expect_shell_back();
  EXPECT_TRUE(has(test::read_file(dir + "/AUDIT.LOG"), "CTRL-C on the console"))
      << test::read_file(dir + "/AUDIT.LOG");
}

TEST_F(TerminalConsoleTest, ATooSmallTerminalSaysSoUntilItIsResized) {
  tmux_pane pane(60, 20);
  start_host(pane);
  ASSERT_TRUE(pane.wait_for_text("Terminal too small: 60 x 20.")) << pane.screen();
  pane.tmux("resize-window -t main -x 90 -y 30");
  ASSERT_TRUE(pane.wait_for_text("Latest audit-trail entries")) << pane.screen();
  EXPECT_FALSE(has(pane.screen(), "Terminal too small")) << pane.screen();
  pane.tmux("resize-window -t main -x 79 -y 30");
  ASSERT_TRUE(pane.wait_for_text("Terminal too small: 79 x 30.")) << pane.screen();
  pane.tmux("resize-window -t main -x 80 -y 25");
  ASSERT_TRUE(pane.wait_for_text("Latest audit-trail entries")) << pane.screen();
  pane.keys("M-x");
  pane.keys("Y");
  ASSERT_TRUE(pane.wait_for_text("HOST-EXITED=0")) << pane.screen();
  pane.expect_shell_back();
}

// The main screen takes the terminal's whole size and follows its resizes:
// a telnet caller's transport and address on 132x50 and on 80x25, the
// arrival's clock only where the width has room, the keys on the last rows;
// the monitor window stays 80x25 at the top left.
TEST_F(TerminalConsoleTest, TheMainScreenFillsTheTerminalAndFollowsItsResizes) {
  tmux_pane pane(132, 50);
  pane.type_line("cd " + dir + " && " + test::host_program() + " --dir " + dir +
                 " --module full --no-ssh --listen 127.0.0.1:0; echo HOST-EXITED=$?");
  ASSERT_TRUE(pane.wait_for_text("QD: Vantor: Installed!")) << pane.screen();
  const std::string call_in = pane.row(1);
  const size_t colon = call_in.find("127.0.0.1:");
  ASSERT_NE(colon, std::string::npos) << pane.screen();
  const int port = std::atoi(call_in.c_str() + colon + 10);
  test::TelnetClient tess(static_cast<uint16_t>(port), 0, "127.0.0.2");
  const auto answer = [&](const std::string& prompt, const std::string& line) {
    const bool shown = test::run_until(nullptr, {&tess}, [&] { return has(tess.text(), prompt); });
    tess.clear_text();
    return shown && tess.send_line(line);
  };
  ASSERT_TRUE(answer("User-ID (or NEW): ", "NEW") && answer("Choose a user-ID", "Tess") &&
              answer("Choose a password", "Marmot-6290") &&
              answer("Type it again: ", "Marmot-6290"));
  const auto tess_row = [&] {
    const std::string all = pane.screen();
    const size_t at = all.find("00  Tess");
    return at == std::string::npos ? std::string() : all.substr(at, all.find('\n', at) - at);
  };
  ASSERT_TRUE(pane.wait_for([&](const std::string&) {
    return has(tess_row(), "Main Menu           telnet    127.0.0.2 ");
  })) << pane.screen();
  EXPECT_TRUE(has(pane.row(2), "Came  On line     Idle")) << pane.screen();
  EXPECT_GE(pane.row(0).find("Channels in use"), 100u) << pane.row(0);
  EXPECT_TRUE(has(pane.row(47), "ALT-V")) << pane.screen();
  pane.keys("M-v");
  ASSERT_TRUE(pane.wait_for_text("Monitor Window")) << pane.screen();
  EXPECT_EQ(pane.row(30).find_first_not_of(' '), std::string::npos) << pane.screen();
  pane.keys("Escape");
  ASSERT_TRUE(pane.wait_for_text("Latest audit-trail entries")) << pane.screen();

  pane.tmux("resize-window -t main -x 80 -y 25");
  // Drawn afresh for the new size, the keys' rows last.
  ASSERT_TRUE(pane.wait_for([&](const std::string& s) {
    return has(s, "Address          On line     Idle") &&
           has(tess_row(), " telnet    127.0.0.2 ") && has(pane.row(23), "ALT-X end the host");
  })) << pane.screen();
  EXPECT_FALSE(has(pane.screen(), "Came")) << pane.screen();
  EXPECT_TRUE(has(pane.row(22), "ALT-V")) << pane.screen();
  pane.keys("M-x");
  pane.keys("Y");
  ASSERT_TRUE(pane.wait_for_text("HOST-EXITED=0")) << pane.screen();
}

// Every message of the run lands in BBSHOST.ERR, the tally at the end too,
// however the host is ended; none of them garbles the terminal.
struct way_out {
  const char* name;
  const char* keys;  // tmux key names; none: --exit-after ends the host
};

class TerminalMessages : public TerminalConsoleTest,
                         public ::testing::WithParamInterface<way_out> {};

TEST_P(TerminalMessages, AllGoToBbshostErr) {
  // With --exit-after the host leaves its main screen at a time of its own,
  // which a test on a loaded machine can miss: what the screen shows while
  // the host runs is checked where the test itself ends the host.
  const bool ended_by_keys = GetParam().keys[0] != '\0';
  tmux_pane pane(80, 25);
  pane.type_line(
      "cd " + dir + " && " + test::host_program() + " --dir " + dir +
      " --module full --listen 127.0.0.1:0 --ssh 127.0.0.1:0 --no-web --callers 2 --seed 7" +
      (ended_by_keys ? "" : " --exit-after 3") + "; echo HOST-EXITED=$?");
  if (ended_by_keys) {
    ASSERT_TRUE(pane.wait_for_text("QD: Vantor: Installed!")) << pane.screen();
    // The main screen says where callers connect, the port chosen included.
    const std::string started = test::read_file(dir + "/BBSHOST.ERR");
    const size_t at = started.find("listening on 127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << started;
    const std::string endpoint = started.substr(at + 13, started.find('\n', at) - at - 13);
    EXPECT_TRUE(pane.wait_for_text("Callers connect with: telnet " + endpoint)) << pane.screen();
    EXPECT_TRUE(has(pane.screen(), "listening on " + endpoint)) << pane.screen();
    pane.keys(GetParam().keys);
  }
  ASSERT_TRUE(pane.wait_for_text("HOST-EXITED=0")) << pane.screen();
  const std::string messages = test::read_file(dir + "/BBSHOST.ERR");
  for (const char* expected :
       {"bbs-host: listening on 127.0.0.1:", "bbs-host: 2 simulated callers, --seed 7\n",
        "bbs-host: simulated callers: "}) {
    EXPECT_TRUE(has(messages, expected)) << expected << " missing from:\n" << messages;
  }
  EXPECT_FALSE(has(pane.screen(), "bbs-host:")) << pane.screen();
}

INSTANTIATE_TEST_SUITE_P(Endings, TerminalMessages,
                         ::testing::Values(way_out{"AltXThenY", "M-x y"},
                                           way_out{"CtrlCThenY", "C-c y"},
                                           way_out{"ExitAfter", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// A FIFO in place of BBSHOST.ERR is never waited on: the host on a terminal,
// or in a terminal's background, runs and ends as it would with no file
// there (its messages then stay where they were).
struct fifo_start {
  const char* name;
  const char* after;  // what follows the host's command line
};

class TerminalErrFifo : public TerminalConsoleTest,
                        public ::testing::WithParamInterface<fifo_start> {};

TEST_P(TerminalErrFifo, IsNeverWaitedOn) {
  tmux_pane pane(80, 25);
  pane.type_line("cd " + dir + " && mkfifo BBSHOST.ERR && echo MADE");
  ASSERT_TRUE(pane.wait_for_text("MADE")) << pane.screen();
  pane.type_line(host_command("--exit-after 1") + GetParam().after + "echo HOST-EXITED=$?");
  EXPECT_TRUE(pane.wait_for_text("HOST-EXITED=0")) << pane.screen();
}

INSTANTIATE_TEST_SUITE_P(Starts, TerminalErrFifo,
                         ::testing::Values(fifo_start{"OnTheTerminal", "; "},
                                           fifo_start{"InTheBackground", " & wait $!; "}),
                         [](const auto& info) { return std::string(info.param.name); });

// A host in a terminal's background ends in order when that terminal hangs
// up (the sysop logs out), where a host of no terminal would read its files
// again and go on.
TEST_F(TerminalConsoleTest, AHostInTheBackgroundEndsOnTheTerminalsHangUp) {
  tmux_pane pane(80, 25);
  pane.type_line("cd " + dir + " && " + host_command() +
                 " & echo $! > host.pid; wait $!; echo HOST-EXITED=$?");
  ASSERT_TRUE(test::wait_until(test::deadline_in(), [&] {
    return test::read_file(dir + "/AUDIT.LOG").find("QD: Vantor: Installed!") != std::string::npos;
  })) << pane.screen();
  const int pid = std::atoi(test::read_file(dir + "/host.pid").c_str());
  ASSERT_GT(pid, 1);
  ASSERT_EQ(::kill(pid, SIGHUP), 0);
  EXPECT_TRUE(pane.wait_for_text("HOST-EXITED=0")) << pane.screen();
  EXPECT_NE(test::read_file(dir + "/AUDIT.LOG").find("QD: Vantor: Shut Down!"), std::string::npos);
}

struct ending {
  const char* name;
  int signal;
  int exit_status;  // as the shell reports it
};

class TerminalEndings : public TerminalConsoleTest, public ::testing::WithParamInterface<ending> {};

TEST_P(TerminalEndings, TheTerminalIsGivenBack) {
  const ending& e = GetParam();
  tmux_pane pane(80, 25);
  // The host's process id is the shell's that execs it; no core files.
  pane.type_line("cd " + dir + " && (ulimit -c 0; sh -c 'echo $$ > host.pid; exec " +
                 host_command() + "'); echo HOST-EXITED=$?");
  ASSERT_TRUE(pane.wait_for_text("Latest audit-trail entries")) << pane.screen();
  const int pid = std::atoi(test::read_file(dir + "/host.pid").c_str());
  ASSERT_GT(pid, 1);
  ASSERT_EQ(::kill(pid, e.signal), 0);
  // The shell's report, not the command line that asks for it.
  int status = -1;
  auto reported = [&](const std::string& screen) {
    for (size_t at = screen.find("HOST-EXITED="); at != std::string::npos;
         at = screen.find("HOST-EXITED=", at + 1)) {
      if (std::isdigit(static_cast<unsigned char>(screen[at + 12]))) {
        status = std::atoi(screen.c_str() + at + 12);
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(pane.wait_for(reported)) << pane.screen();
  const std::string shown = pane.screen();
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's own handler reports a crash signal and exits with 1.
  if (e.exit_status != 0 && status == 1) {
    pane.expect_shell_back();
    return;
  }
#endif
  EXPECT_EQ(status, e.exit_status) << shown;
  pane.expect_shell_back();
}

INSTANTIATE_TEST_SUITE_P(
    Signals, TerminalEndings,
    ::testing::Values(ending{"SIGINT", SIGINT, 0}, ending{"SIGTERM", SIGTERM, 0},
                      ending{"SIGHUP", SIGHUP, 0}, ending{"SIGSEGV", SIGSEGV, 128 + SIGSEGV},
                      ending{"SIGABRT", SIGABRT, 128 + SIGABRT},
                      ending{"SIGBUS", SIGBUS, 128 + SIGBUS},
                      ending{"SIGFPE", SIGFPE, 128 + SIGFPE}),
    [](const ::testing::TestParamInfo<ending>& info) { return std::string(info.param.name); });

}  // namespace
