// What bbs-host sets up before its first caller: a descriptor table sized
// for the whole run, and its password worker process, which ends with it.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/scheduling.h"
#include "tests/support/fixture.h"
#include "tests/support/wait.h"
#include "tools/common/loopback_host.h"

namespace {

// A field of /proc/PID/status ("FDSize", "PPid"); -1 when it is missing.
long status_field(pid_t pid, const std::string& name) {
  std::istringstream in(test::read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  return -1;
}

std::string comm_of(const std::filesystem::path& proc_entry) {
  std::string comm = test::read_file((proc_entry / "comm").string());
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

// Whether the process exists and has not ended (a zombie has).
bool running(pid_t pid) {
  std::istringstream in(test::read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("State:", 0) == 0) return line.find_first_of("ZX", 6) == std::string::npos;
  return false;
}

// The host's child processes.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (status_field(pid, "PPid") == parent) found.push_back(pid);
  }
  return found;
}

class HostStartup : public test::HostFixture {
 protected:
  void TearDown() override {
    if (host.pid > 0) loopback::stop_host(host.pid);
    test::HostFixture::TearDown();
  }
  loopback::host_process host;
};

TEST_F(HostStartup, SizesItsDescriptorTableAndStartsItsPasswordWorker) {
  const std::string bbs = loopback::make_working_dir(dir + "/bbsXXXXXX");
  ASSERT_FALSE(bbs.empty());
  host = loopback::start_host("test_callers", bbs, {"--exit-after", "120"});
  ASSERT_NE(host.port, 0) << test::read_file(bbs + "/host.err");

  // The kernel's table, not the descriptors open: it only ever grows.
  EXPECT_GE(status_field(host.pid, "FDSize"), 1024);

  const std::vector<pid_t> children = children_of(host.pid);
  ASSERT_EQ(children.size(), 1u);
  const pid_t worker = children[0];
  EXPECT_EQ(comm_of("/proc/" + std::to_string(worker)), "bbs-password-wo");
  // Each thread takes its name once it has run.
  std::vector<pid_t> named;
  const std::string tasks = "/proc/" + std::to_string(worker) + "/task";
  test::wait_until(test::deadline_in(), [&] {
    named.clear();
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
      if (comm_of(task.path()) == "password-work")
        named.push_back(static_cast<pid_t>(std::stol(task.path().filename().string())));
    }
    return named.size() >= 4;
  });
  EXPECT_EQ(named.size(), 4u);
  for (const pid_t tid : named) {
    emu::thread_schedule s;
    ASSERT_TRUE(emu::read_schedule(tid, &s));
    EXPECT_EQ(s.policy, SCHED_IDLE) << tid;
  }
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(host.pid) + "/task"))
    EXPECT_NE(comm_of(task.path()), "password-work") << "a hashing thread in the host";

  // Killed, the host leaves no worker behind.
  ASSERT_EQ(kill(host.pid, SIGKILL), 0);
  loopback::stop_host(host.pid);
  host.pid = -1;
  EXPECT_TRUE(test::wait_until(test::deadline_in(), [&] { return !running(worker); }))
      << "worker " << worker;
}

}  // namespace
