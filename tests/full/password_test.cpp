// A caller logs on through the host's serial loop with logging on: the typed
// password reaches no file of the working directory and no writable memory
// of the process once the host has checked it.
#include <sched.h>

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
  ASSERT_EQ(user_table[6].class_word, 2) << "logged on";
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

  EXPECT_EQ(user_table[6].class_word, 0) << "vacant, never on line";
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

// The threads of this process named `name`.
std::vector<pid_t> threads_named(const std::string& name) {
  std::vector<pid_t> found;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm = test::read_file((task.path() / "comm").string());
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name) found.push_back(std::stoi(task.path().filename().string()));
  }
  return found;
}

// The workers give way to the loop on a core they share: batch threads at
// niceness 10, without the loop's short slice, which they were started
// with (this test's thread stands in for the loop).
TEST_F(PasswordSecrecy, WorkersAreBatchThreadsAtNicenessTenWithoutTheLoopsSlice) {
  const bool slices = emu::ask_for_slice(emu::loop_slice_us);
  emu::thread_schedule loop;
  ASSERT_TRUE(emu::read_schedule(0, &loop));
  if (slices) {
    EXPECT_EQ(loop.slice_ns, uint64_t{emu::loop_slice_us} * 1000);
  }
  ASSERT_TRUE(emu::add_account("Erin", "erin-password"));
  start(1);
  ASSERT_TRUE(emu::open_channel(6));
  ASSERT_TRUE(emu::queue_input(6, "Erin"));
  ASSERT_TRUE(emu::queue_input(6, "erin-password"));
  emu::poll();
  emu::finish_password_work();
  ASSERT_EQ(user_table[6].class_word, 2) << "logged on";

  // All four start with the first job: a worker started later would map its
  // stack while another hashes, holding the memory map's lock. Those that
  // had no job may not have run yet; each takes its name once it gave way.
  std::vector<pid_t> workers;
  test::wait_until(test::deadline_in(), [&] {
    workers = threads_named("password-work");
    return workers.size() >= 4;
  });
  ASSERT_EQ(workers.size(), 4u);
  for (const pid_t tid : workers) {
    emu::thread_schedule worker;
    ASSERT_TRUE(emu::read_schedule(tid, &worker)) << tid;
    EXPECT_EQ(worker.policy, SCHED_BATCH) << tid;
    EXPECT_EQ(worker.niceness, 10) << tid;
    if (slices) {
      EXPECT_NE(worker.slice_ns, loop.slice_ns) << tid << ": the kernel's default";
    }
  }
}

}  // namespace
