// vantor-peak-rss, the benchmarks' launcher: it exits as the program it ran
// did, and reports that program's own peak memory on descriptor 3.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/fixture.h"

namespace {

class PeakRss : public test::HostFixture {
 protected:
  // The launcher running `command` through the shell, its report in REPORT.
  static test::run_result launch(const std::string& command) {
    return test::run(std::string(VANTOR_BINARY_DIR) + "/bin/vantor-peak-rss " + command +
                     " 3>REPORT");
  }
};

TEST_F(PeakRss, ExitsAsTheProgramDidAndReportsItsPeak) {
  const struct {
    std::string command;
    int exit_code;
  } cases[] = {
      {"true", 0},
      {"sh -c 'exit 7'", 7},
      {"sh -c 'kill -TERM $$'", 128 + 15},
  };
  for (const auto& c : cases) {
    const test::run_result r = launch(c.command);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.command << ": " << r.output;
    const std::string report = test::read_file("REPORT");
    EXPECT_EQ(report.rfind("max_rss_kb ", 0), 0u) << c.command << ": " << report;
    EXPECT_GT(std::stol(report.substr(11)), 0) << report;
  }
}

TEST_F(PeakRss, AProgramThatCannotRunIsNamed) {
  const test::run_result r = launch("./no-such-program");
  EXPECT_EQ(r.exit_code, 127);
  EXPECT_NE(r.output.find("vantor-peak-rss: cannot run ./no-such-program"), std::string::npos)
      << r.output;
  EXPECT_EQ(test::run(std::string(VANTOR_BINARY_DIR) + "/bin/vantor-peak-rss").exit_code, 2);
}

}  // namespace
