// The plain build of the module takes nothing from the teleconference or the
// forums; the full build takes exactly the three things its views read.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/fixture.h"

namespace {

std::string undefined_symbols(const std::string& variant) {
  const auto result = test::run("nm -D --undefined-only " + test::module_path(variant));
  EXPECT_EQ(result.exit_code, 0) << result.output;
  return result.output;
}

TEST(ModuleBuilds, OnlyTheFullBuildReadsTheTeleconferenceAndForums) {
  const std::string plain = undefined_symbols("plain");
  const std::string full = undefined_symbols("full");
  for (const char* symbol : {"tele_users", "tele_channels", "forum_record"}) {
    EXPECT_EQ(plain.find(symbol), std::string::npos) << symbol;
    EXPECT_NE(full.find(symbol), std::string::npos) << symbol;
  }
  const auto needed = test::run("objdump -p " + test::module_path("plain"));
  EXPECT_EQ(needed.output.find("GALETL"), std::string::npos);
  EXPECT_EQ(needed.output.find("GALMSG"), std::string::npos);
}

}  // namespace
