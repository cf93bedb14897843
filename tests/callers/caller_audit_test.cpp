// The audit trail's record of callers, through real telnet callers on
// loopback: log-ons, sign-ups, wrong passwords, the lock-out, hang-ups by
// either side, and callers turned away at the door at most once per address
// a minute. No password, nor any part of one, reaches AUDIT.LOG.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/callers/callers_fixture.h"

namespace {

bool has_text(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class CallerAudit : public test::CallersFixture {
 protected:
  std::string trail() { return test::read_file("AUDIT.LOG"); }
  // The trail's lines holding `summary` and then `detail`.
  size_t entries(const std::string& summary, const std::string& detail = "") {
    size_t n = 0;
    for (const std::string& line : test::read_lines("AUDIT.LOG")) {
      const size_t at = line.find(" " + summary + " ");
      if (at != std::string::npos && line.find(detail, at) != std::string::npos) ++n;
    }
    return n;
  }
  // Callers from `from` that wait at the log-on prompt.
  void logging_on(std::vector<std::unique_ptr<test::TelnetClient>>* held, const char* from,
                  int count) {
    for (int i = 0; i < count; ++i) {
      held->push_back(connect(0, from));
      ASSERT_TRUE(wait_for(*held->back(), "User-ID (or NEW): "));
    }
  }
  // A caller from `from` the host turns away with `message`.
  void turned_away(const char* from, const std::string& message) {
    auto c = connect(0, from);
    ASSERT_TRUE(wait_closed(*c));
    EXPECT_EQ(c->text(), message + "\r\n");
  }
};

TEST_F(CallerAudit, ASignUpALogOnAndEachSidesHangUpAreEntered) {
  auto tess = connect(0, "127.0.0.2");
  ASSERT_TRUE(sign_up(*tess, "Tess", "pass-Tess"));
  EXPECT_EQ(entries("Caller signed up", "Tess, channel 00, telnet from 127.0.0.2"), 1u) << trail();
  tess->close();
  ASSERT_TRUE(test::run_until(test::host_turn, {}, [&] { return entries("Caller hung up") > 0; }));
  EXPECT_EQ(entries("Caller hung up", "Tess, channel 00, telnet from 127.0.0.2"), 1u) << trail();

  auto again = connect(0, "127.0.0.3");
  ASSERT_TRUE(log_on(*again, "tess", "pass-Tess"));
  EXPECT_EQ(entries("Caller logged on", "Tess, channel 00, telnet from 127.0.0.3"), 1u) << trail();
  ASSERT_TRUE(answer(*again, "Your choice: ", "G"));  // Goodbye: the host hangs up
  ASSERT_TRUE(wait_closed(*again));
  turns();
  EXPECT_EQ(entries("Host hung up a caller", "Tess, channel 00, telnet from 127.0.0.3"), 1u)
      << trail();
  EXPECT_EQ(entries("Caller hung up"), 1u) << "one entry for each end of a call:\n" << trail();
}

// The callers on line when the host stops are hung up by the host.
TEST_F(CallerAudit, CallsEndedByTheHostsShutdownAreTheHostsHangUps) {
  auto tess = connect(0, "127.0.0.2");
  ASSERT_TRUE(sign_up(*tess, "Tess", "pass-Tess"));
  emu::stop_telnet();
  turns();
  EXPECT_EQ(entries("Host hung up a caller", "Tess, channel 00, telnet from 127.0.0.2"), 1u)
      << trail();
  EXPECT_EQ(entries("Caller hung up"), 0u) << trail();
}

// Each wrong password is entered under the account tried; the third ends the
// call. A user-ID that is no account's is not written: it may be a password
// typed at the wrong prompt.
TEST_F(CallerAudit, WrongPasswordsAndTheLockOutAreEnteredWithoutWhatWasTyped) {
  ASSERT_TRUE(emu::add_account("Ivan", "pass-Ivan"));
  auto ivan = connect(0, "127.0.0.2");
  ASSERT_TRUE(answer(*ivan, "User-ID (or NEW): ", "Ivan"));
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(answer(*ivan, "Password: ", "wrong-" + std::to_string(i)));
  ASSERT_TRUE(wait_closed(*ivan));
  EXPECT_TRUE(has_text(ivan->text(), "Too many wrong passwords. Goodbye!")) << ivan->text();
  turns();
  EXPECT_EQ(entries("Wrong password", "Ivan, channel 00, telnet from 127.0.0.2"), 3u) << trail();
  EXPECT_EQ(entries("Caller locked out",
                    "Ivan, channel 00, telnet from 127.0.0.2 after 3 wrong passwords"),
            1u)
      << trail();
  EXPECT_EQ(entries("Host hung up a caller", "not logged on yet, channel 00"), 1u) << trail();

  auto stranger = connect(0, "127.0.0.2");
  ASSERT_TRUE(answer(*stranger, "User-ID (or NEW): ", "hunter2-typed-here"));
  ASSERT_TRUE(answer(*stranger, "Password: ", "anything"));
  ASSERT_TRUE(wait_for(*stranger, "Invalid password."));
  EXPECT_EQ(entries("Wrong password", "unknown user-ID, channel 00"), 1u) << trail();
  EXPECT_FALSE(has_text(trail(), "hunter2")) << trail();
}

// The passwords typed, right and wrong, at sign-up and at log-on: not one
// run of four of their characters stands in the trail.
TEST_F(CallerAudit, NoPartOfAPasswordEntersTheTrail) {
  const std::string chosen = "Qz7#Xw9!Kp", wrong = "Vb4%Nm2&Lj";
  auto ann = connect(0, "127.0.0.2");
  ASSERT_TRUE(sign_up(*ann, "Ann", chosen));
  ann->close();
  ASSERT_TRUE(test::run_until(test::host_turn, {}, [&] { return entries("Caller hung up") > 0; }));
  auto again = connect(0, "127.0.0.2");
  ASSERT_TRUE(answer(*again, "User-ID (or NEW): ", "Ann"));
  ASSERT_TRUE(answer(*again, "Password: ", wrong));
  ASSERT_TRUE(answer(*again, "Password: ", chosen));
  ASSERT_TRUE(wait_for(*again, "Your choice: "));
  turns();
  const std::string all = trail();
  ASSERT_EQ(entries("Wrong password", "Ann"), 1u) << all;
  ASSERT_EQ(entries("Caller logged on", "Ann"), 1u) << all;
  for (const std::string& password : {chosen, wrong})
    for (size_t at = 0; at + 4 <= password.size(); ++at)
      EXPECT_FALSE(has_text(all, password.substr(at, 4))) << password.substr(at, 4) << "\n" << all;
}

// A flood from one address writes one entry a minute on the host's clock;
// another address has its own.
TEST_F(CallerAudit, TooManyLoggingOnFromAnAddressIsEnteredOnceAMinutePerAddress) {
  emu::set_log_ons_per_address(1);
  std::vector<std::unique_ptr<test::TelnetClient>> held;
  logging_on(&held, "127.0.0.2", 1);
  logging_on(&held, "127.0.0.3", 1);
  for (int i = 0; i < 3; ++i) turned_away("127.0.0.2", emu::crowd_message);
  turned_away("127.0.0.3", emu::crowd_message);
  EXPECT_EQ(entries("Caller refused", "127.0.0.2 over telnet: too many logging on"), 1u) << trail();
  EXPECT_EQ(entries("Caller refused", "127.0.0.3 over telnet"), 1u) << trail();

  emu::advance_seconds(59);
  turned_away("127.0.0.2", emu::crowd_message);
  EXPECT_EQ(entries("Caller refused", "127.0.0.2"), 1u) << "within the minute:\n" << trail();
  emu::advance_seconds(1);
  turned_away("127.0.0.2", emu::crowd_message);
  turned_away("127.0.0.2", emu::crowd_message);
  EXPECT_EQ(entries("Caller refused", "127.0.0.2"), 2u) << trail();
}

TEST_F(CallerAudit, AllChannelsBusyIsEnteredOnceAMinutePerAddress) {
  std::vector<std::unique_ptr<test::TelnetClient>> held;
  logging_on(&held, "127.0.0.1", channels());
  for (int i = 0; i < 3; ++i) turned_away("127.0.0.4", emu::busy_message);
  turned_away("127.0.0.5", emu::busy_message);
  EXPECT_EQ(entries("All channels busy", "127.0.0.4 over telnet"), 1u) << trail();
  EXPECT_EQ(entries("All channels busy", "127.0.0.5 over telnet"), 1u) << trail();
  emu::advance_seconds(60);
  turned_away("127.0.0.4", emu::busy_message);
  EXPECT_EQ(entries("All channels busy", "127.0.0.4"), 2u) << trail();
}

}  // namespace
