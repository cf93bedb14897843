// Callers who misbehave on real loopback sockets: they vanish as soon as they
// connect, never read what the host sends, or send lines far faster than
// anyone types. The host keeps serving a well-behaved caller all the while,
// and the activity log shows each misbehaviour under its own status.
#include <set>

#include "tests/callers/callers_fixture.h"

namespace {

class MisbehavingCallers : public test::CallersFixture {
 protected:
  int channels() const override { return 16; }

  // The well-behaved caller still gets its line echoed and logged once.
  void still_served(test::TelnetClient& c, const std::string& line) {
    c.clear_text();
    ASSERT_TRUE(c.send_line(line));
    ASSERT_TRUE(wait_for(c, line + "\r\n")) << "the echo of \"" << line << "\"";
    ASSERT_TRUE(test::run_until(test::host_turn, {&c}, [&] { return logged_data(line) > 0; }));
    EXPECT_EQ(logged_data(line), 1u) << line;
  }
};

TEST_F(MisbehavingCallers, CallersWhoVanishAtOnceEachLeaveOneLostCarrier) {
  auto good = in_teleconference("Ruth");
  const size_t before = logged(status_lost_carrier);
  int vanished = 0;
  for (int round = 0; round < 6; ++round) {
    {
      std::vector<std::unique_ptr<test::TelnetClient>> gone;
      for (int i = 0; i < 5; ++i) gone.push_back(connect());
      gone[0]->reset();  // one of them with a reset, the rest with a close
      for (size_t i = 1; i < gone.size(); ++i) gone[i]->close();
      vanished += 5;
    }
    ASSERT_TRUE(
        test::run_until(test::host_turn, {good.get()},
                        [&] { return logged(status_lost_carrier) - before == size_t(vanished); }))
        << "round " << round << ": " << logged(status_lost_carrier) - before << " of " << vanished;
    still_served(*good, "still here after round " + std::to_string(round));
  }
  turns();
  EXPECT_EQ(logged(status_lost_carrier) - before, size_t(vanished)) << "exactly one 11 for each";
  EXPECT_EQ(emu::telnet_connections(), 1u);
  for (int16_t u = 0; u < channels(); ++u) {
    if (u != user_of("Ruth")) {
      EXPECT_EQ(int16_t{user_table[u].class_word}, class_vacant) << "channel " << u;
    }
  }

  // Another caller logs on and is answered.
  auto late = connect();
  ASSERT_TRUE(sign_up(*late, "Sam", "pass-Sam"));
  EXPECT_GE(user_of("Sam"), 0);
}

TEST_F(MisbehavingCallers, ACallerWhoNeverReadsOverflowsOnlyItsOwnOutput) {
  auto good = in_teleconference("Tilda");
  auto deaf = in_teleconference("Ulf", 4096);
  // Ulf talks to the channel (Tilda reads, Ulf never does): his own echoes
  // and what the host answers his "/who" pile up on his line only.
  for (int i = 0;
       i < 1500 && logged(status_echo_overflow, "Ulf") + logged(status_output_overflow, "Ulf") < 2;
       ++i) {
    deaf->send("/who\r\n" + std::string(150, 'u') + "\r\n");
    turns(2, {good.get()});
  }
  ASSERT_TRUE(test::run_until(test::host_turn, {good.get()}, [&] {
    return logged(status_echo_overflow, "Ulf") > 0 && logged(status_output_overflow, "Ulf") > 0;
  }));
  EXPECT_LE(emu::output_pending(user_of("Ulf")), emu::output_capacity);

  still_served(*good, "Tilda is answered");
  EXPECT_EQ(logged(status_echo_overflow, "Tilda") + logged(status_output_overflow, "Tilda"), 0u)
      << "nothing of Tilda's dropped";
  auto late = connect();
  ASSERT_TRUE(sign_up(*late, "Vera", "pass-Vera"));

  // Once Ulf goes, the host frees his channel with its unread output.
  deaf->close();
  ASSERT_TRUE(test::run_until(test::host_turn, {good.get()},
                              [&] { return logged(status_lost_carrier, "Ulf") == 1; }));
  turns();
  EXPECT_EQ(user_of("Ulf"), -1);
}

// The host's hang-up waits for the output to leave, but a caller who never
// reads keeps it waiting only for the grace on the host's clock.
TEST_F(MisbehavingCallers, AHangUpOfACallerWhoNeverReadsEndsWhenItsGraceIsUp) {
  auto good = in_teleconference("Tilda");
  auto deaf = in_teleconference("Ulf", 4096);
  const auto stuck = [&] {
    return logged(status_echo_overflow, "Ulf") + logged(status_output_overflow, "Ulf") > 0;
  };
  for (int i = 0; i < 1500 && !stuck(); ++i) {
    deaf->send("/who\r\n" + std::string(150, 'u') + "\r\n");
    turns(2, {good.get()});
  }
  ASSERT_TRUE(test::run_until(test::host_turn, {good.get()}, stuck)) << "Ulf's output is stuck";

  emu::end_call(user_of("Ulf"));
  turns();
  emu::advance_ms(4999);
  turns();
  EXPECT_EQ(emu::telnet_connections(), 2u) << "not before the grace is up";
  EXPECT_FALSE(deaf->closed_by_server());
  emu::advance_ms(1);
  ASSERT_TRUE(test::run_until(test::host_turn, {good.get()},
                              [&] { return logged(status_lost_carrier, "Ulf") == 1; }));
  EXPECT_EQ(emu::telnet_connections(), 1u);
  still_served(*good, "Tilda is answered");
}

TEST_F(MisbehavingCallers, ACallerWhoNegotiatesAndNeverReadsIsHeldBackNotBuffered) {
  auto good = in_teleconference("Olga");
  auto deaf = connect(4096);
  ASSERT_TRUE(wait_for(*deaf, "User-ID (or NEW): "));
  // WILL and DO for every option the host does not take: libtelnet answers
  // each one, and this caller never reads the answers.
  std::string flood;
  for (int option = 40; option < 250; ++option)
    flood += std::string("\xFF\xFB") + char(option) + "\xFF\xFD" + char(option);
  const size_t pushed_at_most = 32u << 20;
  size_t pushed = 0, largest = 0;
  for (int idle = 0; idle < 200 && pushed < pushed_at_most;) {
    const size_t taken = deaf->send_some(flood);
    pushed += taken;
    idle = taken == 0 ? idle + 1 : 0;
    turns(1, {good.get()});
    largest = std::max(largest, emu::telnet_largest_unsent());
  }
  EXPECT_LT(pushed, pushed_at_most) << "the host stopped taking the caller's bytes";
  EXPECT_LE(largest, size_t{128 * 1024}) << "answers waiting for the caller";
  still_served(*good, "Olga is answered");

  deaf->close();
  ASSERT_TRUE(test::run_until(test::host_turn, {good.get()},
                              [&] { return emu::telnet_connections() == 1; }));
}

TEST_F(MisbehavingCallers, ALineEveryMillisecondIsTakenOnceAndInOrder) {
  auto good = in_teleconference("Wanda");
  auto fast = in_teleconference("Xaver");
  // Lines in bursts, as a caller sending one a millisecond does between two
  // turns of the host's loop; the host reads what has arrived on each turn.
  std::vector<std::string> sent;
  for (int burst = 0; burst < 40; ++burst) {
    std::string bytes;
    for (int i = 0; i < 25; ++i) {
      sent.push_back("x" + std::to_string(burst) + "-" + std::to_string(i));
      bytes += sent.back() + "\r\n";
    }
    ASSERT_TRUE(fast->send(bytes));
    turns(3, {good.get(), fast.get()});
  }
  turns(200);
  still_served(*good, "Wanda between the bursts");

  // Every line reached the host once, in the order sent: while the line
  // queue was full the host left the rest in the socket.
  std::vector<std::string> taken;
  for (const auto& p : emu::processed_lines())
    if (p.user_number == user_of("Xaver") && p.text[0] == 'x') taken.push_back(p.text);
  EXPECT_EQ(taken, sent);
  for (const std::string& s : sent) EXPECT_EQ(logged_data(s), 1u) << s;
  EXPECT_EQ(logged(status_input_overflow), 0u);

  auto late = connect();
  ASSERT_TRUE(sign_up(*late, "Yves", "pass-Yves"));
}

TEST_F(MisbehavingCallers, CallersLoggingOnAtOnceEachGetTheirOwnVerdictWhileOthersAreServed) {
  // Right and wrong passwords, another caller's password and a user-ID
  // nobody has, all typed at once.
  struct attempt {
    std::string id, password;
    bool accepted;
  };
  const std::vector<attempt> crowd = {
      {"Crowd 0", "pass-Crowd 0", true},  {"Crowd 1", "wrong", false},
      {"Crowd 2", "pass-Crowd 2", true},  {"Nobody", "pass-Nobody", false},
      {"Crowd 4", "pass-Crowd 0", false}, {"Crowd 5", "pass-Crowd 5", true}};
  std::vector<std::unique_ptr<test::TelnetClient>> callers;
  for (const attempt& a : crowd) {
    if (a.id != "Nobody") {
      ASSERT_TRUE(emu::add_account(a.id, ("pass-" + a.id).c_str()));
    }
    callers.push_back(connect());
    ASSERT_TRUE(answer(*callers.back(), "User-ID (or NEW): ", a.id));
    ASSERT_TRUE(wait_for(*callers.back(), "Password: "));
  }
  auto good = in_teleconference("Zora");
  std::vector<test::CallerClient*> all = {good.get()};
  emu::hold_password_work(true);
  for (size_t i = 0; i < crowd.size(); ++i) {
    callers[i]->clear_text();
    ASSERT_TRUE(callers[i]->send_line(crowd[i].password));
    all.push_back(callers[i].get());
  }
  ASSERT_TRUE(good->send_line("Zora amid the crowd"));

  // Every check waits for a worker; Zora is served all the same.
  auto zora_taken = [&] {
    for (const auto& p : emu::processed_lines())
      if (p.text == "Zora amid the crowd") return true;
    return false;
  };
  auto all_checks_waiting = [&] {
    for (int16_t user = 0; user < static_cast<int16_t>(crowd.size()); ++user)
      if (!emu::password_work_pending(user)) return false;
    return true;
  };
  ASSERT_TRUE(
      test::run_until(test::host_turn, all, [&] { return zora_taken() && all_checks_waiting(); }));
  for (const attempt& a : crowd) EXPECT_EQ(user_of(a.id), -1) << a.id << " before the verdicts";

  emu::hold_password_work(false);
  ASSERT_TRUE(test::run_until(test::host_turn, all, [&] {
    for (auto& c : callers)
      if (c->text().find("Your choice: ") == std::string::npos &&
          c->text().find("Invalid password.") == std::string::npos)
        return false;
    return true;
  }));
  for (size_t i = 0; i < crowd.size(); ++i) {
    const attempt& a = crowd[i];
    EXPECT_EQ(user_of(a.id) >= 0, a.accepted) << a.id;
    EXPECT_EQ(callers[i]->text().find("Your choice: ") != std::string::npos, a.accepted) << a.id;
  }
  still_served(*good, "Zora after the crowd");
}

}  // namespace
