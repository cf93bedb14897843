// `bbs-host accounts` as the sysop runs it: on a directory no host runs in
// it rewrites the account file itself, line for line, in one rename and
// mode 0600; on a running host the host makes each change and its next
// log-on over telnet sees it. A new password comes from a pipe or from a
// real terminal (tmux) without echo, and only its hash is ever written.
#include <dirent.h>
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/host_process_fixture.h"
#include "tests/support/telnet_client.h"
#include "tests/support/tmux_pane.h"
#include "tests/support/wait.h"
#include "tools/common/loopback_host.h"

namespace {

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class AccountsCommand : public test::HostProcessFixture {
 protected:
  void SetUp() override {
    test::HostProcessFixture::SetUp();
    ASSERT_GE(sodium_init(), 0);
    made = loopback::write_accounts(bbs, "Caller", 3, crypto_pwhash_OPSLIMIT_MIN,
                                    crypto_pwhash_MEMLIMIT_MIN);
    ASSERT_EQ(made.size(), 3u);
    // A comment and a hand-written line of no account: kept as they are.
    accounts_before = "# kept by hand\n" + test::read_file(file()) + "not an account line\n";
    test::write_file(file(), accounts_before);
  }
  std::string file() const { return bbs + "/ACCOUNTS.DAT"; }
  std::string line_of(int i) const {
    for (const std::string& line : test::read_lines(file()))
      if (line.rfind(made[i].id + ":", 0) == 0) return line;
    return "";
  }
  test::run_result accounts(const std::string& arguments) {
    return test::run(test::host_program() + " accounts --dir " + bbs + " " + arguments);
  }
  // A new password piped in: what a script does.
  test::run_result reset(const std::string& id, const std::string& input) {
    return test::run("printf '%s' " + test::quoted(input) + " | " + test::host_program() +
                     " accounts --dir " + bbs + " reset " + test::quoted(id));
  }
  bool password_is(int i, const std::string& password) {
    const std::string line = line_of(i);
    const std::string hash = line.substr(line.find(':') + 1);
    return crypto_pwhash_str_verify(hash.c_str(), password.c_str(), password.size()) == 0;
  }
  void start_running_host() {
    host = loopback::start_host("test_callers", bbs, {"--exit-after", "120"});
    ASSERT_NE(host.port, 0) << test::read_file(bbs + "/host.err");
  }
  // Logs on over telnet; what the caller read after the password.
  std::string log_on(test::TelnetClient& c, const std::string& id, const std::string& password) {
    const auto shows = [&](const char* text) {
      return test::run_until([] {}, {&c}, [&] { return has(c.text(), text); });
    };
    if (!shows("User-ID (or NEW): ")) return "no user-ID prompt: " + c.text();
    c.send_line(id);
    if (!shows("Password: ")) return "no password prompt: " + c.text();
    c.clear_text();
    c.send_line(password);
    test::run_until([] {}, {&c},
                    [&] {
                      return has(c.text(), "Your choice: ") || has(c.text(), "Invalid password.") ||
                             has(c.text(), "User-ID (or NEW): ");
                    });
    return c.text();
  }
  std::string log_on(const std::string& id, const std::string& password) {
    test::TelnetClient c(host.port);
    return log_on(c, id, password);
  }
  std::vector<loopback::account> made;
  std::string accounts_before;
  // Every run that reads the file says what of it the host leaves out.
  const std::string warning =
      "bbs-host accounts: warning: ACCOUNTS.DAT line 5: not \"user-ID:hash\"; that account is "
      "left out\n";
};

struct stopped_case {
  const char* name;
  std::string command;
  std::string answer;
  std::string became;  // Caller1's line after, "" when it is gone
};

// Each change rewrites the one line, by a new file renamed over the old,
// mode 0600 whatever the old one's, with nothing of the rewrite left beside.
TEST_F(AccountsCommand, ChangesOnAStoppedDirectoryRewriteOnlyThatLine) {
  const std::string line = test::read_lines(file()).at(2);
  ASSERT_EQ(line.rfind("Caller1:", 0), 0u);
  const std::vector<stopped_case> cases = {
      {"lock", "lock caller1", "Caller1 is locked.", line + ":locked"},
      {"unlock", "unlock Caller1", "Caller1 is unlocked.", line},
      {"delete", "delete CALLER1", "Caller1 is deleted.", ""},
  };
  for (const stopped_case& c : cases) {
    ASSERT_EQ(chmod(file().c_str(), 0644), 0);
    struct stat old_file {};
    ASSERT_EQ(stat(file().c_str(), &old_file), 0);
    const test::run_result r = accounts(c.command);
    EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.output;
    EXPECT_EQ(r.output, warning + c.answer + "\n") << c.name;
    std::string expected = accounts_before;
    if (c.became != line) {
      const size_t from = expected.find(line + "\n");
      expected.replace(from, line.size() + 1, c.became.empty() ? "" : c.became + "\n");
    }
    EXPECT_EQ(test::read_file(file()), expected) << c.name;
    struct stat new_file {};
    ASSERT_EQ(stat(file().c_str(), &new_file), 0);
    EXPECT_EQ(new_file.st_mode & 0777, 0600u) << c.name;
    EXPECT_NE(new_file.st_ino, old_file.st_ino) << c.name << ": rewritten in place";
    EXPECT_FALSE(test::exists(file() + ".new")) << c.name;
  }
  const std::string audit = test::read_file(bbs + "/AUDIT.LOG");
  for (const char* entry : {"Account locked", "Account unlocked", "Account deleted"})
    EXPECT_TRUE(
        has(audit, std::string(entry) + std::string(40 - std::strlen(entry), ' ') + " Caller1\n"))
        << audit;
}

TEST_F(AccountsCommand, ListShowsEachAccountAndItsLockButNoHash) {
  ASSERT_EQ(accounts("lock Caller2").exit_code, 0);
  const test::run_result r = accounts("list");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  char expected[512];
  std::snprintf(expected, sizeof expected, "%-29s  %s\n%-29s  %s\n%-29s  %s\n%-29s  %s\n",
                "user-ID", "state", "Caller0", "not locked", "Caller1", "not locked", "Caller2",
                "locked");
  EXPECT_EQ(r.output, warning + expected);
  EXPECT_FALSE(has(r.output, "$argon2"));
  // --dir before the command means the same, as it does for attach.
  EXPECT_EQ(test::run(test::host_program() + " --dir " + bbs + " accounts list").output, r.output);
}

struct refused_case {
  const char* name;
  std::string command;
  std::string message;
};

// A refusal names what is at fault, exits non-zero and leaves the file be.
TEST_F(AccountsCommand, RefusalsNameTheIdOrDirectoryAndChangeNothing) {
  const std::vector<refused_case> cases = {
      {"an unknown user-ID", "lock Nobody", "there is no account \"Nobody\""},
      {"an unknown user-ID to delete", "delete 'Caller 9'", "there is no account \"Caller 9\""},
      {"a reset of an unknown user-ID asks nothing", "reset Nobody </dev/null",
       "ACCOUNTS.DAT has no account \"Nobody\""},
      {"a user-ID no account can have", "unlock " + std::string(40, 'x'),
       "there is no account \"" + std::string(40, 'x') + "\""},
  };
  for (const refused_case& c : cases) {
    const test::run_result r = accounts(c.command);
    EXPECT_EQ(r.exit_code, 1) << c.name << ": " << r.output;
    EXPECT_TRUE(has(r.output, "bbs-host accounts: " + c.message)) << c.name << ": " << r.output;
    EXPECT_EQ(test::read_file(file()), accounts_before) << c.name;
  }
  EXPECT_NE(accounts("lock").exit_code, 0) << "a change needs a user-ID";
  const test::run_result missing =
      test::run(test::host_program() + " accounts --dir " + bbs + "/missing list");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.output,
            "bbs-host accounts: cannot enter " + bbs + "/missing: No such file or directory\n");
}

struct piped_case {
  const char* name;
  std::string input;
  std::string message;  // "" when the reset is made
};

TEST_F(AccountsCommand, ResetFromAPipeKeepsOnlyTheHostsHash) {
  const std::string password = std::string("Piped-") + "Word-" + "4417";
  const std::vector<piped_case> cases = {
      {"nothing piped", "", "no password was given"},
      {"an empty line", "\n", "the password is empty"},
      {"an overlong line", std::string(128, 'p') + "\n", "longer than 127 characters"},
      {"a NUL byte, which would cut the password short", std::string("Piped\0Word\n", 11),
       "the password holds a NUL byte"},
      {"a line", password + "\r\nignored\n", ""},
  };
  for (const piped_case& c : cases) {
    test::write_file(bbs + "/piped", c.input);  // as it is, NUL bytes and all
    const test::run_result r = accounts("reset caller0 <" + bbs + "/piped");
    if (!c.message.empty()) {
      EXPECT_EQ(r.exit_code, 1) << c.name << ": " << r.output;
      EXPECT_TRUE(has(r.output, c.message)) << c.name << ": " << r.output;
      EXPECT_EQ(test::read_file(file()), accounts_before) << c.name;
      continue;
    }
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output, warning + "Caller0 has a new password.\n");
  }
  EXPECT_TRUE(password_is(0, password));
  EXPECT_FALSE(password_is(0, made[0].password));
  EXPECT_TRUE(has(line_of(0), "$argon2id$v=19$m=65536,t=2,p=1$")) << "the host's own cost";
  for (const char* name : {"/ACCOUNTS.DAT", "/AUDIT.LOG"})
    EXPECT_FALSE(has(test::read_file(bbs + name), "Piped-Word")) << name;
}

// The host holds the directory: the tool asks it, and its next log-on
// sees each change. The tool never takes the host's lock.
TEST_F(AccountsCommand, ARunningHostTakesEachChangeAtOnce) {
  start_running_host();
  const std::string holder = test::read_file(bbs + "/BBSHOST.LCK");
  const auto& carol = made[1];
  ASSERT_TRUE(has(log_on(carol.id, carol.password), "Your choice: "));

  ASSERT_EQ(accounts("lock " + carol.id).output, "Caller1 is locked.\n");
  EXPECT_TRUE(has(log_on(carol.id, carol.password), "This account is locked."));
  EXPECT_TRUE(has(log_on(carol.id, "wrong-password"), "Invalid password."))
      << "only the password's owner learns of the lock";
  ASSERT_EQ(accounts("unlock " + carol.id).output, "Caller1 is unlocked.\n");
  EXPECT_TRUE(has(log_on(carol.id, carol.password), "Your choice: "));

  const std::string password = std::string("Fresh-") + "Start-" + "9034";
  ASSERT_EQ(reset(carol.id, password + "\n").output, warning + "Caller1 has a new password.\n");
  EXPECT_TRUE(has(log_on(carol.id, carol.password), "Invalid password."));
  {
    test::TelnetClient on_line(host.port);
    ASSERT_TRUE(has(log_on(on_line, carol.id, password), "Your choice: "));
    const test::run_result refused = accounts("delete " + carol.id);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_TRUE(has(refused.output, "bbs-host accounts: Caller1 is on line on channel ") &&
                has(refused.output, ": hang the caller up first\n"))
        << refused.output;
  }
  // The caller hung up: the host sees the carrier drop on its next turn.
  ASSERT_TRUE(test::wait_until(test::deadline_in(), [&] {
    return accounts("delete " + carol.id).output == "Caller1 is deleted.\n";
  }));
  EXPECT_TRUE(has(log_on(carol.id, password), "Invalid password."));
  EXPECT_EQ(line_of(1), "");
  EXPECT_EQ(accounts("lock " + carol.id).output,
            "bbs-host accounts: there is no account \"Caller1\"\n");

  EXPECT_EQ(test::read_file(bbs + "/BBSHOST.LCK"), holder);
  const std::string audit = test::read_file(bbs + "/AUDIT.LOG");
  for (const char* entry : {"Account locked", "Locked account refused", "Account unlocked",
                            "Password reset", "Account deleted"})
    EXPECT_TRUE(has(audit, entry)) << entry << "\n" << audit;
  EXPECT_FALSE(has(audit, "Console attached")) << "the tool is no console";
  EXPECT_FALSE(has(audit, "Fresh-Start"));
  EXPECT_FALSE(has(test::read_file(file()), "Fresh-Start"));
}

struct typed_case {
  const char* name;
  std::string first, second;  // "" for a Ctrl-C at that prompt
  std::string answer;
  bool changed;
};

// At a terminal the password is asked twice and never shown; however the
// prompt ends, the terminal's echo is back for the shell.
TEST_F(AccountsCommand, ResetAtATerminalAsksTwiceWithoutEcho) {
  if (test::run("tmux -V").exit_code != 0) GTEST_SKIP() << "tmux is not installed";
  const std::string password = std::string("Typed-") + "Word-" + "6120";
  const std::vector<typed_case> cases = {
      {"two that differ", password, password + "x", "the two passwords differ", false},
      {"interrupted", password, "", "shell$", false},
      {"the same twice", password, password, "Caller2 has a new password.", true},
  };
  for (const typed_case& c : cases) {
    test::tmux_pane pane(80, 24, std::string("reset-") + std::to_string(&c - cases.data()));
    pane.type_line("clear; " + test::host_program() + " accounts --dir " + bbs + " reset Caller2");
    ASSERT_TRUE(pane.wait_for_text("New password:")) << c.name << "\n" << pane.screen();
    pane.type_line(c.first);
    ASSERT_TRUE(pane.wait_for_text("Type it again:")) << c.name << "\n" << pane.screen();
    if (c.second.empty())
      pane.keys("C-c");
    else
      pane.type_line(c.second);
    EXPECT_TRUE(pane.wait_for_text(c.answer)) << c.name << "\n" << pane.screen();
    EXPECT_FALSE(has(pane.screen(), password)) << c.name << "\n" << pane.screen();
    EXPECT_EQ(password_is(2, password), c.changed) << c.name;
    pane.expect_shell_back();
  }
}

struct meanwhile_case {
  const char* name;
  std::string change;  // made by another run while the password is typed
  std::string answer;
  std::string line_end;  // how Caller2's line ends after, "" when it is gone
};

// The file may change while the sysop types the new password (another run
// of the tool, a host that came and went): the reset works from the file
// as it is once the directory's lock is held, not as it was read before.
TEST_F(AccountsCommand, AResetKeepsWhatChangedWhileThePasswordWasTyped) {
  if (test::run("tmux -V").exit_code != 0) GTEST_SKIP() << "tmux is not installed";
  const std::string password = std::string("Late-") + "Word-" + "5518";
  const std::vector<meanwhile_case> cases = {
      {"locked meanwhile", "lock Caller2", "Caller2 has a new password.", ":locked"},
      {"deleted meanwhile", "delete Caller2", "there is no account \"Caller2\"", ""},
  };
  for (const meanwhile_case& c : cases) {
    test::write_file(file(), accounts_before);
    test::tmux_pane pane(80, 24, std::string("late-") + std::to_string(&c - cases.data()));
    pane.type_line("clear; " + test::host_program() + " accounts --dir " + bbs + " reset Caller2");
    ASSERT_TRUE(pane.wait_for_text("New password:")) << c.name << "\n" << pane.screen();
    ASSERT_EQ(accounts(c.change).exit_code, 0) << c.name;
    pane.type_line(password);
    ASSERT_TRUE(pane.wait_for_text("Type it again:")) << c.name << "\n" << pane.screen();
    pane.type_line(password);
    EXPECT_TRUE(pane.wait_for_text(c.answer)) << c.name << "\n" << pane.screen();
    pane.expect_shell_back();
    const std::string line = line_of(2);
    if (c.line_end.empty()) {
      EXPECT_EQ(line, "") << c.name;
      continue;
    }
    EXPECT_TRUE(line.size() > c.line_end.size() &&
                line.compare(line.size() - c.line_end.size(), c.line_end.size(), c.line_end) == 0)
        << c.name << ": " << line;
    const std::string hash = line.substr(line.find(':') + 1, line.rfind(':') - line.find(':') - 1);
    EXPECT_EQ(crypto_pwhash_str_verify(hash.c_str(), password.c_str(), password.size()), 0)
        << c.name;
  }
}

// --help after any command says what it takes and does nothing else, even
// with the user-ID already given.
TEST_F(AccountsCommand, HelpAfterEachCommandSaysWhatItTakesAndChangesNothing) {
  const struct {
    const char* name;
    const char* arguments;
  } commands[] = {{"list", "list --help"},
                  {"lock", "lock Caller0 --help"},
                  {"unlock", "unlock Caller0 --help"},
                  {"delete", "delete Caller0 --help"},
                  {"reset", "reset Caller0 --help </dev/null"}};
  for (const auto& c : commands) {
    SCOPED_TRACE(c.arguments);
    const test::run_result r = accounts(c.arguments);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r.output, std::string("Usage: ")) &&
                has(r.output, std::string("accounts ") + c.name + " [OPTIONS]"))
        << r.output;
    EXPECT_EQ(test::read_file(file()), accounts_before);
  }
}

// The list goes by user-ID in any case, not by the file's order.
TEST_F(AccountsCommand, ListIsInTheOrderOfTheUserIdsWhateverTheirCase) {
  const std::string hash = line_of(0).substr(line_of(0).find(':'));
  test::write_file(file(),
                   "Zed" + hash + "\namy" + hash + ":locked\nBob" + hash + "\nalf" + hash + "\n");
  const test::run_result r = accounts("list");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  char expected[512];
  std::snprintf(expected, sizeof expected,
                "%-29s  %s\n%-29s  %s\n%-29s  %s\n%-29s  %s\n%-29s  %s\n", "user-ID", "state",
                "alf", "not locked", "amy", "locked", "Bob", "not locked", "Zed", "not locked");
  EXPECT_EQ(r.output, expected);
}

// A host that holds the directory but does not answer (here stopped, as a
// debugger or a stuck loop would leave it) is given up on with a word, and
// the file is left to it; the tool never waits on it for good.
TEST_F(AccountsCommand, AHostThatDoesNotAnswerIsGivenUpOn) {
  start_running_host();
  ASSERT_EQ(::kill(host.pid, SIGSTOP), 0);
  const test::run_result r =
      test::run("timeout 60 " + test::host_program() + " accounts --dir " + bbs + " lock Caller0");
  ASSERT_EQ(::kill(host.pid, SIGCONT), 0);
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_EQ(r.output,
            "bbs-host accounts: the host in " + bbs + " did not answer within 10 seconds\n");
  EXPECT_EQ(test::read_file(file()), accounts_before);
}

// A host that dies while the tool waits for its answer: the tool says so
// and ends, rather than reading the closed socket for ever.
TEST_F(AccountsCommand, AHostThatDiesBeforeItsAnswerIsSaidSo) {
  start_running_host();
  ASSERT_EQ(::kill(host.pid, SIGSTOP), 0);
  const std::string out = bbs + "/tool.out", err = bbs + "/tool.err";
  const pid_t tool = loopback::start_sibling(
      "test_callers", "bbs-host", {"accounts", "--dir", bbs, "lock", "Caller0"}, out, err);
  ASSERT_GT(tool, 0);
  // Once the tool holds its connection to the host, the host dies.
  const std::string fds = "/proc/" + std::to_string(tool) + "/fd";
  const auto holds_a_socket = [&] {
    bool found = false;
    if (DIR* d = ::opendir(fds.c_str())) {
      while (const dirent* e = ::readdir(d)) {
        char target[64] = {};
        found =
            found || (::readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1) > 0 &&
                      std::strncmp(target, "socket:", 7) == 0);
      }
      ::closedir(d);
    }
    return found;
  };
  // Connected, the request sent, and waiting in poll() for the answer.
  const auto waiting = [&] {
    return holds_a_socket() &&
           test::read_file("/proc/" + std::to_string(tool) + "/wchan").find("poll") !=
               std::string::npos;
  };
  EXPECT_TRUE(test::wait_until(test::deadline_in(), waiting));
  ASSERT_EQ(::kill(host.pid, SIGKILL), 0);
  ::waitpid(host.pid, nullptr, 0);
  host.pid = -1;
  int status = -1;
  const bool ended = test::wait_until(test::deadline_in(),
                                      [&] { return ::waitpid(tool, &status, WNOHANG) == tool; });
  if (!ended) {
    ::kill(tool, SIGKILL);
    ::waitpid(tool, nullptr, 0);
  }
  ASSERT_TRUE(ended) << "the tool still waits on a closed connection";
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(test::read_file(err),
            "bbs-host accounts: the host in " + bbs + " closed the connection without an answer\n");
}

}  // namespace
