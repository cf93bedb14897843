// The suite is typed in a terminal: whatever a test process was started
// with as standard input, neither it nor anything it starts reads from there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/fixture.h"

extern char** environ;

namespace {

// What a test process and a child it starts through the shell read from.
TEST(TestProcesses, NeitherATestNorItsChildrenReadATerminal) {
  EXPECT_FALSE(::isatty(STDIN_FILENO));
  EXPECT_EQ(test::run("test -t 0 && echo terminal || echo no terminal").output, "no terminal\n");
}

// A pseudo-terminal nobody types into, as a test's standard input is when
// ctest is started from a shell: reading it would wait for ever.
struct pseudo_terminal {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  int terminal = -1;
  pseudo_terminal() {
    if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0)
      terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~pseudo_terminal() {
    if (terminal >= 0) ::close(terminal);
    if (master >= 0) ::close(master);
  }
};

// Runs the case above in a process of this binary whose standard input is a
// terminal; its exit status, its output in `output`.
int run_case_on_a_terminal(const pseudo_terminal& pty, std::string& output) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return -1;
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, pty.terminal, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&files, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&files, pipe_ends[1], STDERR_FILENO);
  char filter[] = "--gtest_filter=TestProcesses.NeitherATestNorItsChildrenReadATerminal";
  char program[] = "/proc/self/exe";
  char* argv[] = {program, filter, nullptr};
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, program, &files, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&files);
  ::close(pipe_ends[1]);
  char chunk[4096];
  for (ssize_t got; (got = ::read(pipe_ends[0], chunk, sizeof chunk)) > 0;)
    output.append(chunk, static_cast<size_t>(got));
  ::close(pipe_ends[0]);
  int status = 0;
  if (spawned != 0 || ::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TestProcesses, ATerminalAsStandardInputReachesNoTest) {
  const pseudo_terminal pty;
  ASSERT_GE(pty.terminal, 0) << "no pseudo-terminal";
  ASSERT_TRUE(::isatty(pty.terminal));
  std::string output;
  EXPECT_EQ(run_case_on_a_terminal(pty, output), 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

}  // namespace
