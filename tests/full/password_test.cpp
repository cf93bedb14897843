// A caller logs on through the host's serial loop with logging on: the typed
// password reaches no file of the working directory and no writable memory
// of the process or of its password worker once the host has checked it.
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/log_on_control.h"
#include "emulator/scheduling.h"
#include "emulator/serial_control.h"
#include "tests/support/intercept_fixture.h"
#include "tests/support/memory_scan.h"
#include "tests/support/wait.h"

namespace {

constexpr size_t password_length = 16;

// Assembled at run time so that no writable copy exists before the test
// makes one; the halves in the program's read-only data are not scanned.
void make_password(char (&password)[password_length + 1]) {
  const char* const first = "Quokka-Z";
  const char* const second = "ebra-417";
  std::memcpy(password, first, 8);
  std::memcpy(password + 8, second, 8);
  password[password_length] = '\0';
}

class PasswordSecrecy : public test::MonitorFixture {
 protected:
  // No copy of `password` in writable memory or in any file of the working
  // directory; the caller's own copy is wiped first.
  void expect_nowhere(char (&password)[password_length + 1]) {
    char needle[password_length + 1];
    std::memcpy(needle, password, sizeof needle);
    explicit_bzero(password, sizeof password);
    const auto copies = test::copies_in_writable_memory(needle, password_length);
    EXPECT_EQ(copies.size(), 0u) << "first copy at " << (copies.empty() ? nullptr : copies[0]);
    if (emu::password_worker_pid() > 0) {
      EXPECT_EQ(test::copies_in_process_memory(emu::password_worker_pid(), needle, password_length),
                0)
          << "in the worker process";
    }
    for (const auto& file : std::filesystem::recursive_directory_iterator(dir)) {
      if (!file.is_regular_file()) continue;
      const std::string contents = test::read_file(file.path().string());
      EXPECT_EQ(contents.find(std::string(needle, password_length)), std::string::npos)
          << file.path();
    }
    explicit_bzero(needle, sizeof needle);
  }
};

TEST_F(PasswordSecrecy, TypedPasswordIsNowhereAfterTheCheck) {
  emu::set_user(6, {.class_word = class_vacant, .user_id = "", .channel = 0x06});
  char password[password_length + 1];
  make_password(password);
  ASSERT_TRUE(emu::add_account("Carol", password));
  start(1);
  ASSERT_TRUE(emu::open_channel(6));
  ASSERT_TRUE(emu::queue_input(6, "Carol"));
  ASSERT_TRUE(emu::queue_input(6, password));
  emu::poll();
  emu::finish_password_work();  // the verdict is back from the worker
  ASSERT_EQ(user_table[6].class_word, class_on_line) << "logged on";
  EXPECT_EQ(test::row_text(data_buffer, 23, 19, 28), "<password>");

  // The test's own copy goes; what the host kept must be gone already.
  expect_nowhere(password);
  const std::string log = test::read_file("QD_VN.LOG");
  EXPECT_NE(log.find(" | 06 |   3 | <password>"), std::string::npos);
}

// The caller hangs up while the check waits for a worker, or while a worker
// runs it.
class HangUpDuringTheCheck : public PasswordSecrecy, public ::testing::WithParamInterface<bool> {};

TEST_P(HangUpDuringTheCheck, LeavesNoLogOnAndNoCopyOfThePassword) {
  const bool still_queued = GetParam();
  emu::set_user(6, {.class_word = class_vacant, .user_id = "", .channel = 0x06});
  char password[password_length + 1];
  make_password(password);
  ASSERT_TRUE(emu::add_account("Dave", password));
  start(1);
  ASSERT_TRUE(emu::open_channel(6));
  ASSERT_TRUE(emu::queue_input(6, "Dave"));
  ASSERT_TRUE(emu::queue_input(6, password));
  ASSERT_TRUE(emu::queue_input(6, "typed behind the password"));
  emu::hold_password_work(still_queued);
  emu::poll();
  ASSERT_TRUE(emu::password_work_pending(6));
  ASSERT_TRUE(emu::drop_carrier(6));
  EXPECT_FALSE(emu::password_work_pending(6)) << "given up";
  emu::finish_password_work();
  emu::poll();

  EXPECT_EQ(user_table[6].class_word, class_vacant) << "vacant, never on line";
  for (const auto& shown : emu::shown_channels()) EXPECT_NE(shown.flag, '*');
  for (const auto& line : emu::processed_lines()) EXPECT_NE(line.text, "typed behind the password");
  const std::string log = test::read_file("QD_VN.LOG");
  EXPECT_EQ(log.find("<password>"), std::string::npos);
  EXPECT_EQ(log.find("<invalid password>"), std::string::npos);
  EXPECT_NE(log.find("<Lost Carrier>"), std::string::npos);
  expect_nowhere(password);
}

INSTANTIATE_TEST_SUITE_P(QueuedOrRunning, HangUpDuringTheCheck, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Queued" : "Running"; });

// The threads of process `pid` named `name`.
std::vector<pid_t> threads_named(pid_t pid, const std::string& name) {
  std::vector<pid_t> found;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    std::string comm = test::read_file((task.path() / "comm").string());
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name) found.push_back(std::stoi(task.path().filename().string()));
  }
  return found;
}

// The hashing runs in a process of its own, so no lock of this process's
// memory map is ever held by a worker; its four threads are in the idle
// class, which gives the loop a shared core the moment it wakes.
TEST_F(PasswordSecrecy, WorkersAreIdleThreadsOfAProcessOfTheirOwn) {
  ASSERT_TRUE(emu::add_account("Erin", "erin-password"));
  start(1);
  ASSERT_TRUE(emu::open_channel(6));
  ASSERT_TRUE(emu::queue_input(6, "Erin"));
  ASSERT_TRUE(emu::queue_input(6, "erin-password"));
  emu::poll();
  emu::finish_password_work();
  ASSERT_EQ(user_table[6].class_word, class_on_line) << "logged on";

  const pid_t worker = emu::password_worker_pid();
  ASSERT_GT(worker, 0);
  EXPECT_NE(worker, getpid());
  EXPECT_TRUE(threads_named(getpid(), "password-work").empty());
  // Those that had no job may not have run yet; each takes its name once it
  // is in the idle class.
  std::vector<pid_t> workers;
  test::wait_until(test::deadline_in(), [&] {
    workers = threads_named(worker, "password-work");
    return workers.size() >= 4;
  });
  ASSERT_EQ(workers.size(), 4u);
  for (const pid_t tid : workers) {
    emu::thread_schedule schedule;
    ASSERT_TRUE(emu::read_schedule(tid, &schedule)) << tid;
    EXPECT_EQ(schedule.policy, SCHED_IDLE) << tid;
  }
}

// Four at once, the rest in arrival order: with the worker's four busy the
// fifth waits here, and the verdicts all come back.
TEST_F(PasswordSecrecy, FiveChecksAtOnceAllComeBack) {
  start(1);
  for (int16_t ch = 1; ch <= 5; ++ch) {
    const std::string id = "User" + std::to_string(ch);
    ASSERT_TRUE(emu::add_account(id, ("pw-" + id).c_str()));
    emu::set_user(ch, {.class_word = 0, .user_id = "", .channel = static_cast<uint8_t>(ch)});
    ASSERT_TRUE(emu::open_channel(ch));
    ASSERT_TRUE(emu::queue_input(ch, id.c_str()));
    ASSERT_TRUE(emu::queue_input(ch, (ch == 3 ? "wrong" : "pw-" + id).c_str()));
  }
  emu::poll();
  for (int16_t ch = 1; ch <= 5; ++ch) EXPECT_TRUE(emu::password_work_pending(ch)) << ch;
  emu::finish_password_work();
  for (int16_t ch = 1; ch <= 5; ++ch) {
    const int16_t class_word = user_table[ch].class_word;  // the record is packed
    if (ch == 3)
      EXPECT_NE(class_word, class_on_line) << "a wrong password";
    else
      EXPECT_EQ(class_word, class_on_line) << ch;
  }
}

// The worker process ending mid-run fails only the checks it had; the next
// log-on starts a new one.
TEST_F(PasswordSecrecy, AWorkerThatEndsIsReplaced) {
  ASSERT_TRUE(emu::add_account("Finn", "finn-password"));
  start(1);
  ASSERT_TRUE(emu::start_password_worker());
  const pid_t first = emu::password_worker_pid();
  ASSERT_GT(first, 0);
  ASSERT_EQ(kill(first, SIGKILL), 0);
  ASSERT_TRUE(emu::open_channel(6));
  ASSERT_TRUE(emu::queue_input(6, "Finn"));
  ASSERT_TRUE(emu::queue_input(6, "finn-password"));
  emu::poll();
  emu::finish_password_work();
  if (user_table[6].class_word != 2) {
    // The job went out before the loss was seen: it failed; the caller
    // tries again with a new worker.
    ASSERT_TRUE(emu::queue_input(6, "finn-password"));
    emu::poll();
    emu::finish_password_work();
  }
  EXPECT_EQ(user_table[6].class_word, class_on_line) << "logged on";
  EXPECT_NE(emu::password_worker_pid(), first);
  EXPECT_GT(emu::password_worker_pid(), 0);
}

}  // namespace
