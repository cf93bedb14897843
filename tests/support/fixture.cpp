#include "tests/support/fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace test {

int64_t noon_of_test_day_ms() {
  // tm counts years from 1900 and months from 0, so 126 and 11 mean December 2026; the -1 lets
  // mktime work out daylight saving.
  struct tm day = {};
  day.tm_year = 2026 - 1900;
  day.tm_mon = 11;
  day.tm_mday = 22;
  day.tm_hour = 12;
  day.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&day)) * 1000;
}

void HostFixture::SetUp() {
  char pattern[] = "/tmp/vantor-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  // Set before the host opens it, so that TearDown removes the directory even when opening fails.
  dir = pattern;
  std::string error;
  ASSERT_TRUE(emu::open_directory(dir, &error)) << error;
  emu::set_clock_ms(noon_of_test_day_ms());
}

void HostFixture::TearDown() {
  if (std::getenv("VANTOR_KEEP_TEST_DIRS") == nullptr) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
}

void write_file(const std::string& name, const std::string& contents) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << contents;
}

std::vector<std::string> read_lines(const std::string& name) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(name));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

bool exists(const std::string& name) { return std::filesystem::exists(name); }

std::string module_path(const std::string& variant) {
  return std::string(VANTOR_BINARY_DIR) + "/lib/vantor/modules/" + variant + "/QD_VN.so";
}

std::string host_program() { return std::string(VANTOR_BINARY_DIR) + "/bin/bbs-host"; }

std::string host_command(const std::string& dir, const std::string& arguments) {
  return host_program() + " --dir " + dir +
         " --listen 127.0.0.1:0 --ssh 127.0.0.1:0 --web 127.0.0.1:0 " + arguments;
}

run_result run(const std::string& command) {
  run_result result{-1, ""};
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  // The output is read to its end first, so the child cannot block on a full pipe.
  int status = pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace test
