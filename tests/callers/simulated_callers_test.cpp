// Simulated callers on the host's lines, on the host's clock: they log on,
// sign up, move about, type long lines, abort output and drop carrier; the
// same seed gives the same run.
#include "emulator/callers/simulated_callers.h"

#include "tests/callers/callers_fixture.h"

namespace {

class SimulatedCallers : public test::CallersFixture {
 protected:
  // Runs the host for `seconds` of its clock in 50 ms turns; the password
  // checks a turn hands to the workers are back before the clock moves on,
  // so that a run depends on its seed alone.
  void run_for(int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
      emu::advance_ms(50);
      emu::poll();
      emu::finish_password_work();
    }
  }
  std::vector<std::string> run_with_seed(uint32_t seed) {
    std::string error;
    const size_t first = emu::processed_lines().size();
    EXPECT_TRUE(emu::start_simulated_callers(6, seed, &error)) << error;
    run_for(300);
    std::vector<std::string> lines;
    for (size_t i = first; i < emu::processed_lines().size(); ++i)
      lines.push_back(emu::processed_lines()[i].text);
    emu::stop_simulated_callers();
    emu::poll();
    return lines;
  }
};

TEST_F(SimulatedCallers, DoWhatCallersDoAtAHumanPace) {
  std::string error;
  ASSERT_TRUE(emu::start_simulated_callers(6, 42, &error)) << error;
  run_for(600);
  const emu::simulated_tally t = emu::simulated_callers_tally();
  EXPECT_GT(t.sign_ups, 0);
  EXPECT_GT(t.log_ons, 0) << "they call again";
  EXPECT_GT(t.wrong_passwords, 0);
  EXPECT_GT(t.aborts, 0);
  EXPECT_GT(t.carrier_drops + t.goodbyes, 0);
  EXPECT_LT(t.lines, 600 * 6) << "human-ish: well under a line a second each";
  EXPECT_EQ(t.gave_up, 0) << "every prompt they waited for came";

  const std::string log = test::read_file("QD_VN.LOG");
  for (const char* seen :
       {"<password>", "<invalid password>", "<User aborted output>", "<Lost Carrier>"})
    EXPECT_NE(log.find(seen), std::string::npos) << seen;
  size_t past_59 = 0, past_118 = 0;
  for (const auto& p : emu::processed_lines()) {
    if (p.text.size() > 59) ++past_59;
    if (p.text.size() > 118) ++past_118;
  }
  EXPECT_GT(past_59, 0u);
  EXPECT_GT(past_118, 0u);
  EXPECT_EQ(test::read_file("ACCOUNTS.DAT"), "") << "their sign-ups stay in memory";
  EXPECT_FALSE(test::exists("ACCOUNTS.DAT"));
}

TEST_F(SimulatedCallers, TheSameSeedMakesTheSameRun) {
  const auto first = run_with_seed(7);
  emu::forget_accounts();
  emu::set_channels(channels());
  const auto second = run_with_seed(7);
  ASSERT_GT(first.size(), 20u);
  EXPECT_EQ(first, second);
}

}  // namespace
