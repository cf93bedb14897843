// Shared test support: a fresh working directory with the emulated host
// opened in it, and small readers for the files the module leaves there.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/control.h"
#include "tools/common/loopback_host.h"

namespace test {

// 22 December 2026, 12:00:00 local time: a fixed clock for every test.
int64_t noon_of_test_day_ms();

class HostFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string dir;  // the working directory, also the current directory
};

using loopback::read_file;  // "" when missing
void write_file(const std::string& name, const std::string& contents);
std::vector<std::string> read_lines(const std::string& name);  // without the "\n"
bool exists(const std::string& name);

// Paths of what the build made.
std::string module_path(const std::string& variant);  // "full" or "plain"
std::string host_program();
// The command line that runs the host program on working directory `dir`
// with `arguments` (options, redirections), for run() or a longer shell line;
// its telnet and SSH lines on any free ports, not the shared defaults.
std::string host_command(const std::string& dir, const std::string& arguments);

struct run_result {
  int exit_code;
  std::string output;  // standard output and standard error together
};
// Runs a command line through the shell and waits for it.
run_result run(const std::string& command);

}  // namespace test
