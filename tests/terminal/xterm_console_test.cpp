// The host program in a default Debian xterm on a private X server (Xvfb),
// with keys typed through XTEST: the ALT keys must work although xterm, left
// to itself, sends ALT-letter as an 8-bit character. What xterm shows is read
// back with its own print-immediate action, bound to F12.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/fixture.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;

bool installed(const char* program) {
  return test::run(std::string("command -v ") + program + " >/dev/null").exit_code == 0;
}

// X server, terminal and host are real processes: the tests wait for them.
using test::deadline_in;
using test::wait_until;

class XtermConsoleTest : public test::HostFixture {
 protected:
  void SetUp() override {
    test::HostFixture::SetUp();
    for (const char* program : {"Xvfb", "xterm", "xdotool"}) {
      if (!installed(program)) {
        GTEST_SKIP() << program << " is not installed (Debian packages xvfb, xterm, xdotool)";
      }
    }
    prints_ = dir + "/xterm-prints";
    fs::create_directory(prints_);
    // Xvfb picks a free display and writes its number when it is ready.
    test::run("Xvfb -displayfd 1 -nolisten tcp -screen 0 1024x768x24 >" + dir + "/display 2>" +
              dir + "/xvfb.err & echo $! >" + dir + "/xvfb.pid");
    xvfb_pid_ = std::atoi(test::read_file(dir + "/xvfb.pid").c_str());
    ASSERT_TRUE(wait_until(deadline_in(), [&] {
      return test::read_file(dir + "/display").find('\n') != std::string::npos;
    })) << test::read_file(dir + "/xvfb.err");
    display_ = ":" + std::to_string(std::atoi(test::read_file(dir + "/display").c_str()));
  }
  void TearDown() override {
    if (xterm_pid_ > 0) ::kill(xterm_pid_, SIGTERM);
    if (xvfb_pid_ > 0) ::kill(xvfb_pid_, SIGTERM);
    test::HostFixture::TearDown();
  }

  // xterm with its defaults, in a UTF-8 locale, running the host; the
  // host's exit status lands in HOST-EXITED, and what is typed after it in
  // TYPED (as cat -v shows it).
  void start_xterm(const std::string& geometry = "80x25", const std::string& resources = "") {
    title_ = "vantor-xterm-" + std::to_string(::getpid());
    const std::string host = test::host_command(dir, "--module full --no-telnet");
    test::run("cd " + prints_ + " && DISPLAY=" + display_ + " LC_ALL=C.UTF-8 xterm -title " +
              title_ + " -geometry " + geometry + resources +
              " -xrm 'XTerm*printAttributes: 0'"
              " -xrm 'XTerm*vt100.translations: #override <Key>F12: print-immediate()'"
              " -e sh -c '" +
              host + "; echo $? >" + dir + "/HOST-EXITED; cat -v >" + dir + "/TYPED' >" + dir +
              "/xterm.err 2>&1 & echo $! >" + dir + "/xterm.pid");
    xterm_pid_ = std::atoi(test::read_file(dir + "/xterm.pid").c_str());
  }

  // Types keys (xdotool names) into the focused xterm through XTEST: xterm
  // ignores events sent to a window directly.
  void type(const std::string& keys) {
    // The window can be found before it is mapped, when focusing it fails;
    // a window that never comes must not hang the test.
    test::run_result r;
    if (!wait_until(deadline_in(), [&] {
          r = test::run("DISPLAY=" + display_ +
                        " timeout 10 xdotool search --sync --onlyvisible --name " + title_ +
                        " windowfocus --sync key --clearmodifiers " + keys);
          return r.exit_code == 0;
        }))
      ADD_FAILURE() << keys << ": " << r.output;
  }

  // The text xterm shows, as its print-immediate action writes it.
  std::string screen() {
    for (const auto& old : fs::directory_iterator(prints_)) fs::remove(old.path());
    type("F12");
    std::string text;
    wait_until(deadline_in(), [&] {
      for (const auto& print : fs::directory_iterator(prints_)) {
        text = test::read_file(print.path());
        if (!text.empty()) return true;
      }
      return false;
    });
    return text;
  }
  bool wait_for_text(const std::string& text, std::string* last) {
    return wait_until(deadline_in(), [&] {
      *last = screen();
      return last->find(text) != std::string::npos;
    });
  }

  std::string display_, title_, prints_;
  int xvfb_pid_ = 0, xterm_pid_ = 0;
};

TEST_F(XtermConsoleTest, AltVAltNAndAltXWorkInADefaultXtermAndItsAltIsGivenBack) {
  start_xterm();
  std::string shown;
  ASSERT_TRUE(wait_for_text("QD: Vantor: Installed!", &shown))
      << shown << test::read_file(dir + "/xterm.err");
  type("alt+v");
  ASSERT_TRUE(wait_for_text("Monitor Window", &shown)) << shown;
  EXPECT_NE(shown.find("╟User-ID───┬ch┬sts┬Data"), std::string::npos) << shown;
  type("Escape");
  ASSERT_TRUE(wait_for_text("Latest audit-trail entries", &shown)) << shown;
  type("alt+n");
  ASSERT_TRUE(wait_for_text("Run the nightly cleanup now? Press Y", &shown)) << shown;
  type("y");
  ASSERT_TRUE(wait_for_text("Nightly cleanup run on request.", &shown)) << shown;
  type("alt+x");
  ASSERT_TRUE(wait_for_text("End the host? Press Y", &shown)) << shown;
  type("y");
  // The shell makes HOST-EXITED before it writes the status into it.
  ASSERT_TRUE(wait_until(deadline_in(), [&] {
    const std::string status = test::read_file(dir + "/HOST-EXITED");
    return !status.empty() && status.back() == '\n';
  })) << screen();
  EXPECT_EQ(test::read_file(dir + "/HOST-EXITED"), "0\n");
  // xterm's own ALT again: the meta-sends-escape modes were given back.
  type("alt+v Return");
  EXPECT_TRUE(wait_until(deadline_in(), [&] {
    return test::read_file(dir + "/TYPED") == "M-CM-6\n";
  })) << test::read_file(dir + "/TYPED");
}

// A default xterm is 80x24; one that allows window operations is asked to
// grow to the console's 80x25 and shows the main screen, not "Terminal too
// small".
TEST_F(XtermConsoleTest, AnXtermOf80By24IsAskedToGrowTo80By25) {
  start_xterm("80x24", " -xrm 'XTerm*allowWindowOps: true'");
  std::string shown;
  ASSERT_TRUE(wait_for_text("Latest audit-trail entries", &shown))
      << shown << test::read_file(dir + "/xterm.err");
  EXPECT_EQ(shown.find("Terminal too small"), std::string::npos) << shown;
  type("alt+x");
  ASSERT_TRUE(wait_for_text("End the host? Press Y", &shown)) << shown;
  type("y");
  EXPECT_TRUE(wait_until(deadline_in(), [&] { return test::exists(dir + "/HOST-EXITED"); }));
}

}  // namespace
