// --follow against the real bbs-host: telnet callers type lines of their
// own while simulated callers keep the host busy and the clean-up rotates
// the log every two seconds; every line must come out of the follower
// exactly once.
#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "tests/log/log_tool.h"
#include "tests/support/wait.h"
#include "tools/common/loopback_host.h"

extern char** environ;

namespace {

// A telnet caller that logs on and then types numbered lines at the main
// menu, one after the echo of the one before.
struct typist {
  loopback::account account;
  int fd = -1;
  loopback::telnet_text in;
  size_t matched = 0;
  int stage = 0;  // prompts answered
  int sent = 0;
  std::string waiting_for;  // the echo of the last line sent
};

std::string line_of(const typist& t, int number) {
  return "follow-" + t.account.id.substr(t.account.id.find(' ') + 1) + "-" + std::to_string(number);
}

// Answers the next prompt, or types the next line once the last one came
// back; false while it waits.
void step(typist& t, int lines_each) {
  loopback::receive(t.fd, t.in);
  const char* const prompts[] = {"User-ID (or NEW): ", "Password: ", "Your choice: "};
  if (t.stage < 3) {
    const size_t at = t.in.text.find(prompts[t.stage], t.matched);
    if (at == std::string::npos) return;
    t.matched = at + std::strlen(prompts[t.stage]);
    const std::string answers[] = {t.account.id, t.account.password};
    if (t.stage < 2) loopback::send_all(t.fd, answers[t.stage] + "\r\n");
    ++t.stage;
  }
  if (t.stage < 3 || t.sent == lines_each) return;
  if (!t.waiting_for.empty()) {
    const size_t at = t.in.text.find(t.waiting_for, t.matched);
    if (at == std::string::npos) return;
    t.matched = at + t.waiting_for.size();
  }
  const std::string line = line_of(t, t.sent++);
  t.waiting_for = line;
  loopback::send_all(t.fd, line + "\r\n");
}

// Follows `dir`, starting with its last `lines` entries.
pid_t start_follower(const std::string& dir, const std::string& out, const char* lines,
                     const char* poll_ms) {
  const std::string tool = std::string(VANTOR_BINARY_DIR) + "/bin/vantor-log";
  std::vector<std::string> args = {tool, "--dir", dir,         "--follow",
                                   "-n", lines,   "--poll-ms", poll_ms};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, (out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = -1;
  if (posix_spawn(&pid, tool.c_str(), &files, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&files);
  return pid;
}

// Removes the test's directory however the test ends.
struct removed_at_end {
  std::string dir;
  ~removed_at_end() {
    std::error_code ec;
    if (std::getenv("VANTOR_KEEP_TEST_DIRS") == nullptr) std::filesystem::remove_all(dir, ec);
  }
};

// The follower, and the host when there is one, stopped however the test
// ends: a failed test leaves neither running.
struct running_processes {
  pid_t follower = -1;
  pid_t host = -1;
  ~running_processes() {
    stop_host();
    stop_follower();
  }
  void stop_host() {
    if (host > 0) loopback::stop_host(host);
    host = -1;
  }
  // The follower's exit code; -1 when a signal ended it.
  int stop_follower() {
    if (follower <= 0) return -1;
    ::kill(follower, SIGCONT);  // a test may have stopped it
    ::kill(follower, SIGTERM);
    int status = 0;
    ::waitpid(follower, &status, 0);
    follower = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// Waits (wait_until) until `file` holds `what`.
bool wait_for_text(const std::string& file, const std::string& what) {
  return test::wait_until(test::deadline_in(),
                          [&] { return test::read_file(file).find(what) != std::string::npos; });
}

// One more entry at the end of the log `log_name`, as the module appends it.
void append_entry(const std::string& data, const std::string& log_name = "QD_VN.LOG") {
  std::FILE* log = std::fopen(log_name.c_str(), "a");
  std::fputs(test::entry_line("22-Dec-26", "12:00:02", "Bob", "01", "  3", data).c_str(), log);
  std::fclose(log);
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Follow, NoEntryIsLostOrDoubledAcrossRotationsUnderLoad) {
  ASSERT_GE(sodium_init(), 0);
  const std::string dir = loopback::make_working_dir("/tmp/vantor-follow-XXXXXX");
  ASSERT_NE(dir, "");
  const removed_at_end cleanup{dir};
  const std::string out = dir + "/follow.out";
  running_processes running;
  running.follower = start_follower(dir, out, "0", "50");  // before the log exists
  ASSERT_GT(running.follower, 0);
  const auto accounts = loopback::write_accounts(dir, "Typist ", 4, crypto_pwhash_OPSLIMIT_MIN,
                                                 crypto_pwhash_MEMLIMIT_MIN);
  ASSERT_EQ(accounts.size(), 4u);
  const loopback::host_process host = loopback::start_host(
      "test_log", dir,
      {"--callers", "16", "--seed", "5", "--cleanup-every", "2", "--exit-after", "120"});
  running.host = host.pid;
  ASSERT_GT(host.port, 0);

  constexpr int lines_each = 150;
  std::vector<typist> typists(accounts.size());
  for (size_t i = 0; i < typists.size(); ++i) {
    typists[i].account = accounts[i];
    typists[i].fd = loopback::connect_to(host.port);
    ASSERT_GE(typists[i].fd, 0);
  }
  // The clean-up comes every two seconds: the typists type while the
  // host rotates its log three times at least.
  const auto typed_through_three_rotations = [&] {
    bool typed = true;
    for (typist& t : typists) {
      step(t, lines_each);
      typed = typed && t.sent == lines_each;
    }
    return typed && count_of(test::read_file(dir + "/AUDIT.LOG"), "Clean up!") >= 3;
  };
  if (!test::wait_until(test::deadline_in(), typed_through_three_rotations)) {
    std::string sent;
    for (const typist& t : typists)
      sent += " " + std::to_string(t.stage) + "/" + std::to_string(t.sent);
    FAIL() << "the typists did not get their lines through (prompts answered/lines sent:" << sent
           << "), or the host did not clean up three times:\n"
           << test::read_file(dir + "/AUDIT.LOG");
  }

  // The follower has written the last line of each; then, with the host
  // stopped, it has caught up with the log's last entry.
  const auto followed_every_typist = [&] {
    const std::string followed = test::read_file(out);
    for (const typist& t : typists)
      if (followed.find(line_of(t, lines_each - 1)) == std::string::npos) return false;
    return true;
  };
  EXPECT_TRUE(test::wait_until(test::deadline_in(), followed_every_typist));
  running.stop_host();
  for (const typist& t : typists) ::close(t.fd);
  // An entry of the test's own after the host's last: once the follower
  // has written it, it has read everything before it.
  append_entry("follow-the-end", dir + "/QD_VN.LOG");
  EXPECT_TRUE(wait_for_text(out, "| follow-the-end\n")) << "the follower stopped short";
  EXPECT_EQ(running.stop_follower(), 0);
  const std::string followed = test::read_file(out);

  EXPECT_GE(count_of(test::read_file(dir + "/AUDIT.LOG"), "Clean up!"), 3u)
      << "three rotations at least";
  for (const typist& t : typists) {
    for (int n = 0; n < lines_each; ++n) {
      EXPECT_EQ(count_of(followed, "| " + line_of(t, n) + "\n"), 1u) << line_of(t, n);
    }
  }
  EXPECT_EQ(count_of(followed, "| Starting Monitor\n"), 1u);
  EXPECT_EQ(count_of(followed, ": File:"), 0u) << "headers are not entries";
  EXPECT_EQ(test::read_file(out + ".err"), "");
}

std::string day_of(const std::string& name, int first, int count) {
  std::string text = test::log_header;
  for (int i = first; i < first + count; ++i)
    text += test::entry_line("22-Dec-26", "12:00:00", "Bob", "01", "  3", name + std::to_string(i));
  return text;
}

// Two clean-ups between two looks of the follower, done by hand on the
// files while it is stopped: the day in between is read whole from
// QD_VN.OLD, and said so.
class FollowFiles : public test::HostFixture {
 protected:
  // Follows the test's directory from its last ten entries into follow.out.
  pid_t follow() {
    running.follower = start_follower(dir, "follow.out", "10", "50");
    return running.follower;
  }
  // The data of each entry the follower wrote, in order.
  static std::vector<std::string> followed_data() {
    std::vector<std::string> data;
    std::istringstream in(test::read_file("follow.out"));
    for (std::string line; std::getline(in, line);)
      data.push_back(line.substr(line.rfind("| ") + 2));
    return data;
  }
  running_processes running;
};

TEST_F(FollowFiles, TwoRotationsBetweenTwoLooksLoseNothing) {
  test::write_file("QD_VN.LOG", day_of("first-", 0, 3));
  const pid_t follower = follow();
  ASSERT_TRUE(wait_for_text("follow.out", "first-2\n"));
  // Wherever it stands, it looks again only after both rotations, done as
  // the clean-up does them, with a day of entries between them and after.
  ::kill(follower, SIGSTOP);
  append_entry("first-3");  // written just before the rename, read after it
  std::rename("QD_VN.LOG", "QD_VN.OLD");
  test::write_file("QD_VN.LOG", day_of("second-", 0, 3));
  std::remove("QD_VN.OLD");
  std::rename("QD_VN.LOG", "QD_VN.OLD");
  test::write_file("QD_VN.LOG", day_of("third-", 0, 2));
  ::kill(follower, SIGCONT);
  ASSERT_TRUE(wait_for_text("follow.out", "third-1\n"));
  // Then an entry appended, and the log emptied by hand.
  append_entry("third-2");
  ASSERT_TRUE(wait_for_text("follow.out", "third-2\n"));
  test::write_file("QD_VN.LOG", day_of("fourth-", 0, 1));
  ASSERT_TRUE(wait_for_text("follow.out", "fourth-0\n"));
  EXPECT_EQ(running.stop_follower(), 0);

  EXPECT_EQ(followed_data(), (std::vector<std::string>{
                                 "first-0", "first-1", "first-2", "first-3", "second-0", "second-1",
                                 "second-2", "third-0", "third-1", "third-2", "fourth-0"}));
  const std::string err = test::read_file("follow.out.err");
  EXPECT_NE(
      err.find("rotated more than once between two looks; reading " + dir + "/QD_VN.OLD whole"),
      std::string::npos)
      << err;
  EXPECT_NE(err.find("QD_VN.LOG was cut short; reading it again from its start"), std::string::npos)
      << err;
}

// A whole day comes and goes while the follower has no log open: the
// clean-up has just renamed yesterday's and no entry has made today's yet.
// It is read whole from QD_VN.OLD before the day after it.
TEST_F(FollowFiles, ADayThatCameAndWentWhileNoLogWasOpenIsReadWhole) {
  test::write_file("QD_VN.OLD", day_of("zero-", 0, 2));
  const pid_t follower = follow();
  // Yesterday's entries are written once the first look is over.
  ASSERT_TRUE(wait_for_text("follow.out", "zero-1\n"));
  ::kill(follower, SIGSTOP);
  test::write_file("QD_VN.LOG", day_of("first-", 0, 3));
  std::remove("QD_VN.OLD");
  std::rename("QD_VN.LOG", "QD_VN.OLD");
  test::write_file("QD_VN.LOG", day_of("second-", 0, 2));
  ::kill(follower, SIGCONT);
  ASSERT_TRUE(wait_for_text("follow.out", "second-1\n"));
  EXPECT_EQ(running.stop_follower(), 0);

  EXPECT_EQ(followed_data(), (std::vector<std::string>{"zero-0", "zero-1", "first-0", "first-1",
                                                       "first-2", "second-0", "second-1"}));
}

}  // namespace
