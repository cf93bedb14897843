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
    ASSERT_TRUE(test::run_until(emu::poll, {&c}, [&] { return logged_data(line) > 0; }));
    EXPECT_EQ(logged_data(line), 1u) << line;
  }
};

TEST_F(MisbehavingCallers, CallersWhoVanishAtOnceEachLeaveOneLostCarrier) {
  auto good = in_teleconference("Ruth");
  const size_t before = logged(11);
  int vanished = 0;
  for (int round = 0; round < 6; ++round) {
    {
      std::vector<std::unique_ptr<test::TelnetClient>> gone;
      for (int i = 0; i < 5; ++i) gone.push_back(connect());
      gone[0]->reset();  // one of them with a reset, the rest with a close
      for (size_t i = 1; i < gone.size(); ++i) gone[i]->close();
      vanished += 5;
    }
    ASSERT_TRUE(test::run_until(emu::poll, {good.get()},
                                [&] { return logged(11) - before == size_t(vanished); }))
        << "round " << round << ": " << logged(11) - before << " of " << vanished;
    still_served(*good, "still here after round " + std::to_string(round));
  }
  turns();
  EXPECT_EQ(logged(11) - before, size_t(vanished)) << "exactly one 11 for each";
  EXPECT_EQ(emu::telnet_connections(), 1u);
  for (int16_t u = 0; u < channels(); ++u) {
    if (u != user_of("Ruth")) {
      EXPECT_EQ(int16_t{user_table[u].class_word}, emu::class_vacant) << "channel " << u;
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
  for (int i = 0; i < 1500 && logged(252, "Ulf") + logged(253, "Ulf") < 2; ++i) {
    deaf->send("/who\r\n" + std::string(150, 'u') + "\r\n");
    test::run_until(
        emu::poll, {good.get()}, [] { return false; }, 2);
  }
  ASSERT_TRUE(test::run_until(emu::poll, {good.get()},
                              [&] { return logged(252, "Ulf") > 0 && logged(253, "Ulf") > 0; }));
  EXPECT_LE(emu::output_pending(user_of("Ulf")), emu::output_capacity);

  still_served(*good, "Tilda is answered");
  EXPECT_EQ(logged(252, "Tilda") + logged(253, "Tilda"), 0u) << "nothing of Tilda's dropped";
  auto late = connect();
  ASSERT_TRUE(sign_up(*late, "Vera", "pass-Vera"));

  // Once Ulf goes, the host frees his channel with its unread output.
  deaf->close();
  ASSERT_TRUE(test::run_until(emu::poll, {good.get()}, [&] { return logged(11, "Ulf") == 1; }));
  turns();
  EXPECT_EQ(user_of("Ulf"), -1);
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
    test::run_until(
        emu::poll, {good.get()}, [] { return false; }, 1);
    largest = std::max(largest, emu::telnet_largest_unsent());
  }
  EXPECT_LT(pushed, pushed_at_most) << "the host stopped taking the caller's bytes";
  EXPECT_LE(largest, size_t{128 * 1024}) << "answers waiting for the caller";
  still_served(*good, "Olga is answered");

  deaf->close();
  ASSERT_TRUE(
      test::run_until(emu::poll, {good.get()}, [&] { return emu::telnet_connections() == 1; }));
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
    test::run_until(
        emu::poll, {good.get(), fast.get()}, [] { return false; }, 3);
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
  EXPECT_EQ(logged(251), 0u);

  auto late = connect();
  ASSERT_TRUE(sign_up(*late, "Yves", "pass-Yves"));
}

TEST_F(MisbehavingCallers, CallersLoggingOnAtOnceTakeTurnsForTheirPasswordChecks) {
  // Each check is costly; the host makes at most one a turn of its loop.
  std::vector<std::unique_ptr<test::TelnetClient>> many;
  for (int i = 0; i < 6; ++i) {
    const std::string id = "Crowd " + std::to_string(i);
    ASSERT_TRUE(emu::add_account(id, ("pass-" + id).c_str()));
    many.push_back(connect());
    ASSERT_TRUE(answer(*many.back(), "User-ID (or NEW): ", id));
    ASSERT_TRUE(wait_for(*many.back(), "Password: "));
  }
  auto good = in_teleconference("Zora");
  std::vector<test::TelnetClient*> all = {good.get()};
  for (size_t i = 0; i < many.size(); ++i) {
    many[i]->clear_text();
    ASSERT_TRUE(many[i]->send_line("pass-Crowd " + std::to_string(i)));
    all.push_back(many[i].get());
  }
  // Zora chats meanwhile: her line is taken on the first turn that takes
  // it, not after the crowd's checks.
  ASSERT_TRUE(good->send_line("Zora amid the crowd"));
  const uint64_t at_start = emu::password_hashes();
  uint64_t most_in_a_turn = 0, when_zora_was_taken = 0;
  auto zora_taken = [&] {
    for (const auto& p : emu::processed_lines())
      if (p.text == "Zora amid the crowd") return true;
    return false;
  };
  auto turn = [&] {
    const uint64_t before = emu::password_hashes();
    emu::poll();
    most_in_a_turn = std::max(most_in_a_turn, emu::password_hashes() - before);
    if (when_zora_was_taken == 0 && zora_taken())
      when_zora_was_taken = emu::password_hashes() - at_start;
  };
  ASSERT_TRUE(test::run_until(turn, all, [&] {
    for (auto& c : many)
      if (c->text().find("Your choice: ") == std::string::npos) return false;
    return true;
  }));
  EXPECT_EQ(most_in_a_turn, 1u);
  ASSERT_TRUE(zora_taken());
  EXPECT_LE(when_zora_was_taken, 1u) << "checks made before Zora's line was taken";
  for (int i = 0; i < 6; ++i) EXPECT_GE(user_of("Crowd " + std::to_string(i)), 0);
  still_served(*good, "Zora after the crowd");
}

}  // namespace
