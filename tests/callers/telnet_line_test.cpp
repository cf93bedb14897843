// Telnet callers on real loopback sockets: negotiation, log-on and sign-up
// through the real prompts, the busy message, and junk on the line.
#include <sys/stat.h>

#include <random>

#include "tests/callers/callers_fixture.h"

namespace {

constexpr uint8_t WILL = 251, WONT = 252, DO = 253, DONT = 254;
constexpr uint8_t ECHO = 1, SGA = 3, BINARY = 0, NAWS = 31, TTYPE = 24, LINEMODE = 34;

class TelnetLine : public test::CallersFixture {};

TEST_F(TelnetLine, OffersEchoBinaryAndSuppressGoAheadAndTakesTheWindowSize) {
  auto c = connect();
  ASSERT_TRUE(wait_for(*c, "User-ID (or NEW): "));
  EXPECT_TRUE(c->received(WILL, ECHO));
  EXPECT_TRUE(c->received(WILL, SGA));
  EXPECT_TRUE(c->received(WILL, BINARY));
  EXPECT_TRUE(c->received(DO, NAWS));
  EXPECT_EQ(int16_t{user_table[0].class_word}, emu::class_logging_on) << "the lowest free channel";

  // The window size, and two options the host does not do.
  static const char naws_bytes[] = "\xFF\xFB\x1F\xFF\xFA\x1F\x00\x64\x00\x28\xFF\xF0";
  const std::string naws(naws_bytes, sizeof naws_bytes - 1);
  const std::string unknown = "\xFF\xFB\x18\xFF\xFD\x22";  // WILL TTYPE, DO LINEMODE
  c->send(naws + unknown);
  ASSERT_TRUE(test::run_until(test::host_turn, {c.get()}, [&] {
    return c->received(DONT, TTYPE) && c->received(WONT, LINEMODE);
  }));
  EXPECT_EQ(emu::window_columns(0), 100);
  EXPECT_EQ(emu::window_rows(0), 40);
}

TEST_F(TelnetLine, ACallerWhoDoesNotLogOnInTimeIsHungUp) {
  ASSERT_TRUE(emu::add_account("Prompt", "pass-Prompt"));
  auto idle = connect();
  auto signing_up = connect();
  auto quick = connect();
  ASSERT_TRUE(answer(*signing_up, "User-ID (or NEW): ", "NEW"));
  ASSERT_TRUE(wait_for(*signing_up, "Choose a user-ID"));
  ASSERT_TRUE(log_on(*quick, "Prompt", "pass-Prompt"));
  ASSERT_TRUE(wait_for(*idle, "User-ID (or NEW): "));

  emu::advance_seconds(emu::default_log_on_seconds - 1);
  turns();
  EXPECT_EQ(emu::telnet_connections(), 3u) << "not yet";
  emu::advance_seconds(1);
  for (auto* c : {idle.get(), signing_up.get()}) {
    ASSERT_TRUE(wait_closed(*c));
    EXPECT_NE(c->text().find("Time is up for logging on. Goodbye!"), std::string::npos);
  }
  turns();
  EXPECT_EQ(emu::telnet_connections(), 1u) << "the caller on line stays";
  EXPECT_GE(user_of("Prompt"), 0);
  EXPECT_EQ(int16_t{user_table[0].class_word}, emu::class_vacant);
  EXPECT_EQ(int16_t{user_table[1].class_word}, emu::class_vacant);

  // The next caller on a freed channel has the whole time again.
  auto next = connect();
  ASSERT_TRUE(wait_for(*next, "User-ID (or NEW): "));
  emu::advance_seconds(emu::default_log_on_seconds - 1);
  turns();
  EXPECT_FALSE(next->closed_by_server());
}

TEST_F(TelnetLine, SignUpStoresOnlyAHashAndTheAccountLogsOnAgain) {
  auto c = connect();
  const std::string password = std::string("Wombat-") + "Tango-" + "5521";
  ASSERT_TRUE(answer(*c, "User-ID (or NEW): ", "NEW"));
  ASSERT_TRUE(wait_for(*c, "Choose a user-ID"));
  EXPECT_EQ(int16_t{user_table[0].class_word}, emu::class_signing_up) << "class 3 while signing up";
  ASSERT_TRUE(answer(*c, "Choose a user-ID", "Dora Mae 2"));
  ASSERT_TRUE(answer(*c, "Choose a password", password));
  ASSERT_TRUE(answer(*c, "Type it again: ", password));
  ASSERT_TRUE(wait_for(*c, "Your choice: "));
  EXPECT_EQ(int16_t{user_table[0].class_word}, emu::class_on_line);
  EXPECT_EQ(std::string(user_id_of(0)), "Dora Mae 2");
  EXPECT_EQ(c->raw().find(password), std::string::npos) << "the password is not echoed";

  struct stat st {};
  ASSERT_EQ(stat("ACCOUNTS.DAT", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string accounts = test::read_file("ACCOUNTS.DAT");
  EXPECT_EQ(accounts.rfind("Dora Mae 2:$argon2id$", 0), 0u) << accounts;
  EXPECT_EQ(accounts.find(password), std::string::npos);
  EXPECT_EQ(std::count(accounts.begin(), accounts.end(), '\n'), 1);

  ASSERT_TRUE(answer(*c, "Your choice: ", "G"));
  ASSERT_TRUE(wait_closed(*c));
  turns();
  EXPECT_EQ(int16_t{user_table[0].class_word}, emu::class_vacant) << "vacant after log-off";

  // The host reads the account file at start: a fresh store logs on with it.
  emu::forget_accounts();
  std::string error;
  ASSERT_TRUE(emu::use_account_file("ACCOUNTS.DAT", &error)) << error;
  auto again = connect();
  ASSERT_TRUE(log_on(*again, "dora mae 2", password)) << again->text();
  EXPECT_EQ(std::string(user_id_of(0)), "Dora Mae 2") << "the account's own spelling";
}

TEST_F(TelnetLine, SignUpRefusesBadAndTakenUserIdsAndDifferingPasswords) {
  ASSERT_TRUE(emu::add_account("Taken", "whatever-1"));
  auto c = connect();
  ASSERT_TRUE(answer(*c, "User-ID (or NEW): ", "new"));
  for (const std::string& bad :
       std::vector<std::string>{"", "semi;colon", std::string(30, 'x'), " lead"}) {
    ASSERT_TRUE(answer(*c, "Choose a user-ID", bad));
    ASSERT_TRUE(wait_for(*c, "1 to 29 letters, digits and blanks")) << "\"" << bad << "\"";
  }
  ASSERT_TRUE(answer(*c, "Choose a user-ID", "TAKEN"));
  ASSERT_TRUE(wait_for(*c, "That user-ID is taken."));
  ASSERT_TRUE(answer(*c, "Choose a user-ID", std::string(29, 'y')));
  ASSERT_TRUE(answer(*c, "Choose a password", "abc"));
  ASSERT_TRUE(answer(*c, "4 to 127 characters", "first-one"));
  ASSERT_TRUE(answer(*c, "Type it again: ", "second-one"));
  ASSERT_TRUE(answer(*c, "The two differ.", "third-one"));
  ASSERT_TRUE(answer(*c, "Type it again: ", "third-one"));
  ASSERT_TRUE(wait_for(*c, "Your choice: "));
  EXPECT_TRUE(emu::account_exists(std::string(29, 'y')));
}

TEST_F(TelnetLine, ThreeWrongPasswordsEndTheCall) {
  ASSERT_TRUE(emu::add_account("Eve", "right-password"));
  auto c = connect();
  ASSERT_TRUE(answer(*c, "User-ID (or NEW): ", "Eve"));
  ASSERT_TRUE(wait_for(*c, "Password: "));
  EXPECT_EQ(int16_t{user_table[0].substate}, emu::substate_password);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(answer(*c, "Password: ", "wrong-" + std::to_string(i)));
  ASSERT_TRUE(wait_for(*c, "Too many wrong passwords. Goodbye!"));
  ASSERT_TRUE(wait_closed(*c));
  turns();
  EXPECT_EQ(int16_t{user_table[0].class_word}, emu::class_vacant);
  const std::string log = test::read_file("QD_VN.LOG");
  size_t markers = 0;
  for (size_t at = log.find("<invalid password>"); at != std::string::npos;
       at = log.find("<invalid password>", at + 1))
    ++markers;
  EXPECT_EQ(markers, 3u);
  EXPECT_EQ(log.find("wrong-"), std::string::npos);
}

TEST_F(TelnetLine, AnUnknownUserIdIsAskedForAPasswordAndRefused) {
  auto c = connect();
  ASSERT_TRUE(answer(*c, "User-ID (or NEW): ", "Nobody"));
  ASSERT_TRUE(answer(*c, "Password: ", "anything"));
  ASSERT_TRUE(wait_for(*c, "Invalid password."));
  EXPECT_EQ(int16_t{user_table[0].class_word}, emu::class_logging_on);
}

class BusyLine : public test::CallersFixture {
  int channels() const override { return 2; }
};

TEST_F(BusyLine, EveryChannelBusyTellsTheCallerAndHangsUp) {
  auto a = connect(), b = connect();
  ASSERT_TRUE(wait_for(*a, "User-ID"));
  ASSERT_TRUE(wait_for(*b, "User-ID"));
  auto c = connect();
  ASSERT_TRUE(wait_closed(*c));
  EXPECT_EQ(c->text(), "All channels are busy. Please call again later.\r\n");
  EXPECT_EQ(emu::telnet_connections(), 2u);

  // A freed channel is taken again, the lowest first.
  a->close();
  ASSERT_TRUE(test::run_until(test::host_turn, {}, [] { return user_table[0].class_word == 0; }));
  auto d = connect();
  ASSERT_TRUE(wait_for(*d, "User-ID"));
  EXPECT_EQ(int16_t{user_table[0].class_word}, emu::class_logging_on);
}

TEST_F(TelnetLine, JunkAndBrokenTelnetSequencesAreNeverFatal) {
  auto c = connect();
  ASSERT_TRUE(wait_for(*c, "User-ID"));
  std::mt19937 random(20261222);
  std::string junk;
  while (junk.size() < 10000) {
    switch (random() % 6) {
      case 0:
        junk += "\xFF\xFB" + std::string(1, static_cast<char>(random() % 256));
        break;
      case 1:
        junk += "\xFF\xFD" + std::string(1, static_cast<char>(random() % 256));
        break;
      case 2:
        junk += "\xFF\xFA" + std::string(1, static_cast<char>(random() % 256)) + "xyz";
        break;
      case 3:
        junk += "\xFF\xF0\xFF\xFF\xFF\xF4";
        break;
      default:  // no line ends: the junk stays one overlong line
        for (int i = 0; i < 20; ++i) {
          const char b = static_cast<char>(random() % 256);
          if (b != '\r' && b != '\n') junk += b;
        }
    }
  }
  junk += "\xFF\xF0";  // ends a subnegotiation left open
  ASSERT_TRUE(c->send(junk));
  turns(500);
  // The host still serves this caller (the junk was its user-ID) and a new one.
  c->clear_text();
  c->send("\r\n");
  ASSERT_TRUE(wait_for(*c, "Password: ")) << "still answered";
  auto d = connect();
  ASSERT_TRUE(emu::add_account("Fay", "fay-password"));
  ASSERT_TRUE(log_on(*d, "Fay", "fay-password"));
  EXPECT_FALSE(c->received(WILL, 200)) << "no option the host does not do is agreed";
  for (const auto& n : c->negotiations()) {
    if (n.command == WILL) {
      EXPECT_TRUE(n.option == ECHO || n.option == SGA || n.option == BINARY);
    }
  }
}

}  // namespace
