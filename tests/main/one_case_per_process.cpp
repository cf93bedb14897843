// The test binaries' main. The module keeps module-wide state and patches the
// host's code, and the emulated host keeps its channels, accounts and clock,
// so two cases in one process would see each other's leftovers (a second
// delayed start would save the first case's jump as the routine's own bytes).
// Every case therefore runs in a process of its own: ctest starts one per
// case, and a binary asked for more than one case starts itself once per
// case and sums up, so running a binary whole works as it does elsewhere.
// The suite is typed in a terminal as often as it runs in CI: every test
// process reads /dev/null, so no case, and nothing a case starts, waits on
// the keyboard; a test that wants a child to read something gives it that.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Set in the environment of a process started for one case.
constexpr const char* one_case_variable = "VANTOR_ONE_CASE";

bool has_flag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return true;
  }
  return false;
}

// True when the last filter names one case outright, as ctest's do: no
// listing is needed to know it is one.
bool filter_names_one_case(int argc, char** argv) {
  const char* prefix = "--gtest_filter=";
  const char* filter = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0)
      filter = argv[i] + std::strlen(prefix);
  }
  return filter != nullptr && *filter != '\0' && std::strpbrk(filter, "*?:-") == nullptr;
}

// Runs this binary with `extra` after the caller's own arguments, its
// output into `output`. The exit status; 128 + the signal when one ended the
// process, -1 when it could not be started.
int run_self(int argc, char** argv, const std::vector<std::string>& extra, std::string& output) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  words.insert(words.end(), extra.begin(), extra.end());
  std::vector<char*> args{argv[0]};
  for (std::string& word : words) args.push_back(word.data());
  args.push_back(nullptr);

  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
  pid_t child = -1;
  const int spawned =
      posix_spawn(&child, "/proc/self/exe", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_ends[1]);
  char chunk[4096];
  ssize_t got;
  while ((got = read(pipe_ends[0], chunk, sizeof chunk)) > 0) {
    output.append(chunk, static_cast<size_t>(got));
  }
  close(pipe_ends[0]);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// The full names of the cases the caller's filter selects, from the binary's
// own listing ("Suite." lines, then "  Case" lines; comments after '#').
std::vector<std::string> selected_cases(int argc, char** argv) {
  std::string listing;
  if (run_self(argc, argv, {"--gtest_list_tests"}, listing) != 0) return {};
  std::vector<std::string> cases;
  std::string suite;
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    std::string line = listing.substr(start, end - start);
    start = end + 1;
    line = line.substr(0, line.find('#'));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.empty()) continue;
    if (line[0] != ' ') {
      suite = line;
    } else {
      cases.push_back(suite + line.substr(line.find_first_not_of(' ')));
    }
  }
  return cases;
}

// Runs each case in a process of its own, one line for each that passes and
// its whole output for each that fails, then lists the failed ones.
int run_each_case(int argc, char** argv, const std::vector<std::string>& cases) {
  setenv(one_case_variable, "1", 1);
  std::vector<std::string> failed;
  for (const std::string& name : cases) {
    std::string output;
    const int status = run_self(argc, argv, {"--gtest_filter=" + name}, output);
    if (status == 0) {
      std::printf("[       OK ] %s\n", name.c_str());
    } else {
      std::fputs(output.c_str(), stdout);
      if (status > 128) {
        std::printf("[  FAILED  ] %s (ended by signal %d)\n", name.c_str(), status - 128);
      } else {
        std::printf("[  FAILED  ] %s\n", name.c_str());
      }
      failed.push_back(name);
    }
    std::fflush(stdout);
  }
  std::printf("[==========] %zu tests ran, each in a process of its own.\n", cases.size());
  std::printf("[  PASSED  ] %zu tests.\n", cases.size() - failed.size());
  if (failed.empty()) return 0;
  std::printf("[  FAILED  ] %zu tests, listed below:\n", failed.size());
  for (const std::string& name : failed) std::printf("[  FAILED  ] %s\n", name.c_str());
  return 1;
}

// Makes /dev/null this process's standard input, in place of whatever it was
// started with (the terminal ctest was typed in). False when it cannot.
bool read_nothing() {
  const int null = open("/dev/null", O_RDONLY);
  if (null < 0) {
    std::perror("/dev/null");
    return false;
  }
  if (null == STDIN_FILENO) return true;
  const bool moved = dup2(null, STDIN_FILENO) == STDIN_FILENO;
  if (!moved) std::perror("standard input from /dev/null");
  close(null);
  return moved;
}

}  // namespace

int main(int argc, char** argv) {
  if (!read_nothing()) return 1;
  const bool listing = has_flag(argc, argv, "--gtest_list_tests");
  if (!listing && std::getenv(one_case_variable) == nullptr && !filter_names_one_case(argc, argv)) {
    const std::vector<std::string> cases = selected_cases(argc, argv);
    if (cases.size() > 1) return run_each_case(argc, argv, cases);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
