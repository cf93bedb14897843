// A day of simulated callers on the emulated host, the real module logging
// it: every query of vantor-log must agree with what the callers themselves
// counted and what the host processed.
#include <nlohmann/json.hpp>

#include "emulator/callers/simulated_callers.h"
#include "emulator/control.h"
#include "emulator/log_on_control.h"
#include "emulator/tele_control.h"
#include "tests/log/log_tool.h"

namespace {

using test::lines_of;

class CallersRecord : public test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    // Seven header lines, then log_to_disk 1 and a data pane of 5 rows.
    test::write_file("QD_VN.CFG", std::string(":\n:\n:\n:\n:\n:\n:\n") +
                                      std::string("\1\0\0\0\0\0\0\0\0\0\5\0", 12));
    emu::set_channels(8);
    emu::start_teleconference();
    emu::start_forums();
    std::string error;
    ASSERT_TRUE(emu::load_module(test::module_path("full"), &error)) << error;
    emu::advance_seconds(1);
    ASSERT_TRUE(emu::start_simulated_callers(8, 2026, &error)) << error;
    // A quarter of an hour of the host's clock; the password checks a turn
    // hands to the workers are back before the clock moves on.
    for (int i = 0; i < 900 * 20; ++i) {
      emu::advance_ms(50);
      emu::poll();
      emu::finish_password_work();
    }
    tally = emu::simulated_callers_tally();
    emu::stop_simulated_callers();
    emu::poll();
  }
  void TearDown() override {
    emu::shut_down_modules();
    HostFixture::TearDown();
  }
  long long count(const std::string& arguments) {
    const auto r = test::run_log_tool("--dir . --count " + arguments);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "") << arguments;
    return std::stoll(r.out);
  }
  emu::simulated_tally tally{};
};

TEST_F(CallersRecord, QueriesAgreeWithTheCallersOwnCount) {
  ASSERT_GT(tally.log_ons, 0);
  ASSERT_GT(tally.wrong_passwords, 0);
  ASSERT_GT(tally.aborts, 0);
  EXPECT_EQ(count("--logons"), tally.log_ons + tally.wrong_passwords);
  EXPECT_EQ(count("--logons --grep '^<invalid'"), tally.wrong_passwords);
  EXPECT_EQ(count("--status abort"), tally.aborts);
  EXPECT_EQ(count("--status carrier"), tally.calls - tally.busy);
  EXPECT_EQ(count("--status start"), 1);
  EXPECT_EQ(count(""),
            count("--status input,password,carrier,abort,overflow,command,status,start"));
}

TEST_F(CallersRecord, InputEntriesAreTheLinesTheHostProcessed) {
  const auto r = test::run_log_tool("--dir . --json --status input");
  std::vector<std::string> logged;
  for (const std::string& line : lines_of(r.out))
    logged.push_back(nlohmann::json::parse(line)["data"]);
  std::vector<std::string> processed;
  for (const auto& p : emu::processed_lines()) processed.push_back(p.text);
  EXPECT_EQ(logged, processed);
  ASSERT_GT(processed.size(), 50u);
  // --grep on what they typed, and a window of time.
  long long with_the = 0;
  for (const std::string& line : processed) with_the += line.find("the") != std::string::npos;
  EXPECT_EQ(count("--status input --grep the"), with_the);
  long long in_window = 0;
  for (const std::string& line : lines_of(r.out)) {
    const std::string time = nlohmann::json::parse(line)["time"];
    in_window += time >= "12:05:00" && time <= "12:09:59";
  }
  EXPECT_EQ(count("--status input --since '22-Dec-26 12:05' --until '22-Dec-26 12:09'"), in_window);
  EXPECT_GT(in_window, 0);
}

TEST_F(CallersRecord, EachCallersEntriesAreFoundByUserAndChannel) {
  const auto all = lines_of(test::run_log_tool("--dir . --json").out);
  std::map<std::string, long long> per_user;
  std::map<std::string, long long> per_channel;
  for (const std::string& line : all) {
    const auto entry = nlohmann::json::parse(line);
    ++per_user[entry["user"]];
    ++per_channel[entry["channel"]];
  }
  ASSERT_GT(per_user.size(), 3u);
  for (const auto& [user, n] : per_user) {
    if (user.empty()) continue;
    EXPECT_EQ(count("--exact-user --user '" + user + "'"), n) << user;
  }
  for (const auto& [channel, n] : per_channel)
    EXPECT_EQ(count("--channel " + channel), n) << channel;
  const auto summary = nlohmann::json::parse(test::run_log_tool("--dir . --summary --json").out);
  EXPECT_EQ(summary["entries"], static_cast<long long>(all.size()));
  for (const auto& [channel, n] : per_channel)
    EXPECT_EQ(summary["channels"][channel]["entries"], n);
}

}  // namespace
