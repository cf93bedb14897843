// Telnet callers on real loopback sockets: negotiation, log-on and sign-up
// through the real prompts, the busy message, and junk on the line.
#include <sodium.h>
#include <sys/stat.h>

#include <random>
#include <thread>

#include "tests/callers/callers_fixture.h"
#include "tests/support/cell_readers.h"
#include "tools/common/loopback_host.h"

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
  EXPECT_EQ(int16_t{user_table[0].class_word}, class_logging_on) << "the lowest free channel";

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

  // A window size one byte short, and four bytes under another option, are
  // no window size; WILL NEW-ENVIRON marks when the host has read them.
  static const char odd_bytes[] =
      "\xFF\xFA\x1F\x00\x50\x00\xFF\xF0\xFF\xFA\x20\x00\x50\x00\x19\xFF\xF0";
  c->send(std::string(odd_bytes, sizeof odd_bytes - 1) + "\xFF\xFB\x27");
  ASSERT_TRUE(test::run_until(test::host_turn, {c.get()}, [&] { return c->received(DONT, 0x27); }));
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
  EXPECT_EQ(int16_t{user_table[0].class_word}, class_vacant);
  EXPECT_EQ(int16_t{user_table[1].class_word}, class_vacant);

  // The next caller on a freed channel has the whole time again.
  auto next = connect();
  ASSERT_TRUE(wait_for(*next, "User-ID (or NEW): "));
  emu::advance_seconds(emu::default_log_on_seconds - 1);
  turns();
  EXPECT_FALSE(next->closed_by_server());
}

// A caller's time to log on is the limit when they called: a shorter limit
// set meanwhile ends a later caller first, and the earlier one still at the
// end of theirs.
TEST_F(TelnetLine, EachCallerHasTheLogOnTimeOfTheLimitWhenTheyCalled) {
  auto early = connect();
  ASSERT_TRUE(wait_for(*early, "User-ID (or NEW): "));
  emu::set_log_on_limit(10);
  auto late = connect();
  ASSERT_TRUE(wait_for(*late, "User-ID (or NEW): "));

  emu::advance_seconds(10);
  ASSERT_TRUE(wait_closed(*late));
  turns();
  EXPECT_FALSE(early->closed_by_server());
  emu::advance_seconds(emu::default_log_on_seconds - 10 - 1);
  turns();
  EXPECT_FALSE(early->closed_by_server()) << "not yet";
  emu::advance_seconds(1);
  ASSERT_TRUE(wait_closed(*early));
  EXPECT_NE(early->text().find("Time is up for logging on. Goodbye!"), std::string::npos);
}

TEST_F(TelnetLine, SignUpStoresOnlyAHashAndTheAccountLogsOnAgain) {
  auto c = connect();
  const std::string password = std::string("Wombat-") + "Tango-" + "5521";
  ASSERT_TRUE(answer(*c, "User-ID (or NEW): ", "NEW"));
  ASSERT_TRUE(wait_for(*c, "Choose a user-ID"));
  EXPECT_EQ(int16_t{user_table[0].class_word}, class_signing_up) << "class 3 while signing up";
  ASSERT_TRUE(answer(*c, "Choose a user-ID", "Dora Mae 2"));
  ASSERT_TRUE(answer(*c, "Choose a password", password));
  ASSERT_TRUE(answer(*c, "Type it again: ", password));
  ASSERT_TRUE(wait_for(*c, "Your choice: "));
  EXPECT_EQ(int16_t{user_table[0].class_word}, class_on_line);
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
  EXPECT_EQ(int16_t{user_table[0].class_word}, class_vacant) << "vacant after log-off";

  // The host reads the account file at start: a fresh store logs on with it.
  emu::forget_accounts();
  std::string error;
  ASSERT_TRUE(emu::use_account_file("ACCOUNTS.DAT", &error)) << error;
  auto again = connect();
  ASSERT_TRUE(log_on(*again, "dora mae 2", password)) << again->text();
  EXPECT_EQ(std::string(user_id_of(0)), "Dora Mae 2") << "the account's own spelling";
}

// The account file as the host loads it: every line it cannot take is named
// and left out, among them hashes at a cost above the host's own, which would
// hold the host's loop at every log-on try; the rest are loaded.
TEST_F(TelnetLine, AccountFileLinesThatCannotBeTakenAreNamedAndLeftOut) {
  ASSERT_GE(sodium_init(), 0);
  const auto made = loopback::write_accounts(dir, "Light", 1, crypto_pwhash_OPSLIMIT_MIN,
                                             crypto_pwhash_MEMLIMIT_MIN);
  ASSERT_EQ(made.size(), 1u);
  const std::string light = test::read_lines("ACCOUNTS.DAT").at(0);
  const std::string hash = light.substr(light.find(':') + 1);
  // The same hash with other costs in its parameters.
  const auto costing = [&](const std::string& id, const std::string& cost) {
    const size_t m = hash.find("m="), end = hash.find(",p=");
    return id + ":" + hash.substr(0, m) + cost + hash.substr(end) + "\n";
  };
  test::write_file("ACCOUNTS.DAT", light + "\n" + costing("Costly", "m=1048576,t=4") + "garbage\n" +
                                       costing("Equal", "m=65536,t=2") +
                                       costing("Wide", "m=131072,t=1") +
                                       costing("Long", "m=65536,t=3") +
                                       // 2^32 + 1024: a wrapped reading would take it as 1024.
                                       costing("Wrapped", "m=4294968320,t=1"));
  emu::forget_accounts();
  std::string error;
  EXPECT_FALSE(emu::use_account_file("ACCOUNTS.DAT", &error));
  const std::string left_out = "; that account is left out";
  EXPECT_EQ(error,
            "ACCOUNTS.DAT line 2: the hash costs more than the host's own "
            "(m=1048576,t=4, at most m=65536,t=2)" +
                left_out + "\nACCOUNTS.DAT line 3: not \"user-ID:hash\"" + left_out +
                "\nACCOUNTS.DAT line 5: the hash costs more than the host's own "
                "(m=131072,t=1, at most m=65536,t=2)" +
                left_out +
                "\nACCOUNTS.DAT line 6: the hash costs more than the host's own "
                "(m=65536,t=3, at most m=65536,t=2)" +
                left_out + "\nACCOUNTS.DAT line 7: not \"user-ID:hash\"" + left_out);
  for (const char* id : {"Costly", "Wide", "Long", "Wrapped"})
    EXPECT_FALSE(emu::account_exists(id)) << id;
  EXPECT_TRUE(emu::account_exists("Equal"));
  auto c = connect();
  ASSERT_TRUE(log_on(*c, made[0].id, made[0].password)) << c->text();
}

// Lines that would stand for another account are left out, named: a second
// line for a user-ID (in any case) loses to the first, a user-ID with a NUL
// byte in it is not cut there, and NEW, which starts a sign-up at the prompt,
// is no account.
TEST_F(TelnetLine, AccountFileLinesThatWouldStandForAnotherAreLeftOut) {
  ASSERT_GE(sodium_init(), 0);
  const auto made = loopback::write_accounts(dir, "Twin", 2, crypto_pwhash_OPSLIMIT_MIN,
                                             crypto_pwhash_MEMLIMIT_MIN);
  ASSERT_EQ(made.size(), 2u);
  const auto lines = test::read_lines("ACCOUNTS.DAT");
  const std::string first_hash = lines.at(0).substr(lines.at(0).find(':') + 1);
  const std::string second_hash = lines.at(1).substr(lines.at(1).find(':') + 1);
  test::write_file("ACCOUNTS.DAT", lines.at(0) + "\n" + "TWIN0:" + second_hash + "\n" +
                                       std::string("Nul\0Cut:", 8) + first_hash + "\n" +
                                       "new:" + first_hash + "\n");
  emu::forget_accounts();
  std::string error;
  EXPECT_FALSE(emu::use_account_file("ACCOUNTS.DAT", &error));
  const std::string left_out = "; that account is left out";
  EXPECT_EQ(error, "ACCOUNTS.DAT line 2: user-ID \"TWIN0\" is on line 1 already" + left_out +
                       "\nACCOUNTS.DAT line 3: a NUL byte in the line" + left_out +
                       "\nACCOUNTS.DAT line 4: \"NEW\" is no user-ID (it starts a sign-up)" +
                       left_out);
  EXPECT_FALSE(emu::account_exists("Nul"));
  EXPECT_FALSE(emu::account_exists("new"));
  auto c = connect();
  ASSERT_TRUE(log_on(*c, "twin0", made[0].password)) << "the first line's password: " << c->text();
}

// One account is on line on one channel at a time: a second log-on with the
// right password is told where the account is and may try another; it
// counts as no wrong password. Once the first caller leaves, it logs on.
TEST_F(TelnetLine, AnAccountOnLineCannotLogOnASecondTime) {
  ASSERT_TRUE(emu::add_account("Sysop Tester", "tester-password"));
  ASSERT_TRUE(emu::add_account("Other", "other-password"));
  auto first = connect();
  ASSERT_TRUE(log_on(*first, "Sysop Tester", "tester-password"));
  char channel[8];
  std::snprintf(channel, sizeof channel, "%02X", static_cast<unsigned>(channel_words[0]));

  auto second = connect();
  for (int attempt = 0; attempt < 3; ++attempt) {
    ASSERT_TRUE(answer(*second, "User-ID (or NEW): ", "sysop tester"));
    second->clear_text();
    ASSERT_TRUE(answer(*second, "Password: ", "tester-password"));
    ASSERT_TRUE(wait_for(*second, "Sysop Tester is already on line on channel " +
                                      std::string(channel) + ".\r\nUser-ID (or NEW): "))
        << second->text();
  }
  EXPECT_EQ(int16_t{user_table[1].class_word}, class_logging_on) << "still connected";
  ASSERT_TRUE(log_on(*second, "Other", "other-password")) << "another account is fine";

  ASSERT_TRUE(answer(*first, "Your choice: ", "G"));
  ASSERT_TRUE(wait_closed(*first));
  auto third = connect();
  ASSERT_TRUE(log_on(*third, "Sysop Tester", "tester-password")) << third->text();
}

// A right password refused because the account is on line elsewhere is no
// log-on: the channel is again a caller logging on, so the monitor and the
// log show what they type next as any caller's at the prompt, never under
// the account's user-ID, and no "<password>" stands for it.
TEST_F(TelnetLine, ARefusedSecondLogOnLeavesTheCallerLoggingOn) {
  ASSERT_TRUE(emu::add_account("Bob Test", "bob-password"));
  emu::press_key(key_alt_v);  // the monitor window on the console
  auto bob = connect();
  ASSERT_TRUE(log_on(*bob, "Bob Test", "bob-password"));
  auto second = connect();
  ASSERT_TRUE(answer(*second, "User-ID (or NEW): ", "bob test"));
  ASSERT_TRUE(answer(*second, "Password: ", "bob-password"));
  ASSERT_TRUE(answer(*second, "is already on line on channel", "NEW"));
  ASSERT_TRUE(answer(*second, "Choose a user-ID", "Carol Test"));
  ASSERT_TRUE(wait_for(*second, "Choose a password"));
  EXPECT_EQ(std::string(user_id_of(1)), "") << "the account's user-ID is not the channel's";
  turns();
  // The user column of channel 01's entry with this data, as the log and the
  // monitor's data pane show it.
  const auto user_of_entry = [&](const std::string& data) {
    for (const std::string& line : test::read_lines("QD_VN.LOG")) {
      const std::string ending = " | 01 |   3 | " + data;
      if (line.size() > ending.size() + 30 &&
          line.compare(line.size() - ending.size(), ending.size(), ending) == 0)
        return line.substr(line.size() - ending.size() - 30, 30);
    }
    return std::string("(not logged)");
  };
  const std::string logging_on(30, ' ');  // no user-ID yet, as at a caller's first prompt
  EXPECT_EQ(user_of_entry("NEW"), logging_on) << test::read_file("QD_VN.LOG");
  EXPECT_EQ(user_of_entry("Carol Test"), logging_on);
  EXPECT_EQ(user_of_entry("<password>"), "(not logged)");
  EXPECT_EQ(user_of_entry("<invalid password>"), "bob test" + std::string(22, ' '));
  const uint8_t* cells = emu::active_screen_cells();
  ASSERT_NE(cells, nullptr);
  EXPECT_EQ(test::row_text(cells, 23, 1, 10) + test::row_text(cells, 23, 19, 28),
            std::string(10, ' ') + "Carol Test")
      << "the monitor's last line under no user-ID";
  EXPECT_EQ(logged_data("<password>"), 1u) << "Bob's own log-on only";
}

// The account is on line only once its caller is: one who typed the user-ID
// and waits at the password prompt locks nobody out, and is the one refused
// once the account's owner has logged on.
TEST_F(TelnetLine, ACallerAtThePasswordPromptLocksNobodyOut) {
  ASSERT_TRUE(emu::add_account("Bob Test", "bob-password"));
  auto waiting = connect();
  ASSERT_TRUE(answer(*waiting, "User-ID (or NEW): ", "Bob Test"));
  ASSERT_TRUE(wait_for(*waiting, "Password: "));
  auto owner = connect();
  ASSERT_TRUE(log_on(*owner, "bob test", "bob-password")) << owner->text();
  ASSERT_TRUE(waiting->send_line("bob-password"));
  ASSERT_TRUE(wait_for(*waiting, "Bob Test is already on line on channel"));
}

// Callers from one address who are not on line yet hold at most the limit of
// channels; the next is told why in one line and closed. Callers on line,
// from other addresses or from 127.0.0.1 do not count; 0 lifts the limit.
TEST_F(TelnetLine, CallersLoggingOnFromOneAddressAreLimited) {
  std::vector<std::unique_ptr<test::TelnetClient>> crowd;
  for (int i = 0; i < emu::default_log_ons_per_address; ++i) {
    crowd.push_back(connect(0, "127.0.0.2"));
    ASSERT_TRUE(wait_for(*crowd.back(), "User-ID (or NEW): ")) << i;
  }
  auto one_more = connect(0, "127.0.0.2");
  ASSERT_TRUE(wait_closed(*one_more));
  EXPECT_EQ(one_more->text(), std::string(emu::crowd_message) + "\r\n");
  EXPECT_EQ(emu::telnet_connections(), crowd.size());

  auto elsewhere = connect(0, "127.0.0.3");
  auto local = connect();
  EXPECT_TRUE(wait_for(*elsewhere, "User-ID (or NEW): "));
  EXPECT_TRUE(wait_for(*local, "User-ID (or NEW): "));

  ASSERT_TRUE(sign_up(*crowd[0], "Crowd One", "crowd-password"));
  auto after_log_on = connect(0, "127.0.0.2");
  EXPECT_TRUE(wait_for(*after_log_on, "User-ID (or NEW): ")) << "one of them is on line now";

  emu::set_log_ons_per_address(0);
  auto unlimited = connect(0, "127.0.0.2");
  EXPECT_TRUE(wait_for(*unlimited, "User-ID (or NEW): "));
}

// A password of 4 to 127 characters is taken at sign-up and opens the
// account after; one shorter or longer is refused at once.
struct password_length {
  const char* name;
  size_t length;
  bool taken;
};

class PasswordLength : public test::CallersFixture,
                       public ::testing::WithParamInterface<password_length> {};

TEST_P(PasswordLength, IsTakenOrRefusedAtSignUp) {
  const std::string password(GetParam().length, 'p');
  auto c = connect();
  ASSERT_TRUE(answer(*c, "User-ID (or NEW): ", "NEW"));
  ASSERT_TRUE(answer(*c, "Choose a user-ID", "Pat"));
  ASSERT_TRUE(answer(*c, "Choose a password", password));
  if (!GetParam().taken) {
    EXPECT_TRUE(wait_for(*c, "A password has 4 to 127 characters.")) << c->text();
    return;
  }
  ASSERT_TRUE(answer(*c, "Type it again: ", password));
  ASSERT_TRUE(answer(*c, "Your choice: ", "G"));
  ASSERT_TRUE(wait_closed(*c));
  auto again = connect();
  EXPECT_TRUE(log_on(*again, "Pat", password)) << again->text();
}

INSTANTIATE_TEST_SUITE_P(Lengths, PasswordLength,
                         ::testing::Values(password_length{"TooShort", 3, false},
                                           password_length{"Shortest", 4, true},
                                           password_length{"Longest", 127, true},
                                           password_length{"TooLong", 128, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A simulated caller on a channel a telnet caller left is nobody's from
// that caller's address.
TEST_F(TelnetLine, ASimulatedCallerIsNotChargedToTheChannelsLastAddress) {
  emu::set_log_ons_per_address(1);
  auto gone = connect(0, "127.0.0.2");
  ASSERT_TRUE(wait_for(*gone, "User-ID (or NEW): "));
  gone->close();
  ASSERT_TRUE(test::run_until(test::host_turn, {}, [] { return emu::telnet_connections() == 0; }));
  emu::advance_seconds(5);
  turns();
  const int16_t simulated = emu::attach_caller(true);
  ASSERT_EQ(simulated, 0) << "the channel the telnet caller left";
  ASSERT_TRUE(emu::logging_on(simulated));
  auto next = connect(0, "127.0.0.2");
  EXPECT_TRUE(wait_for(*next, "User-ID (or NEW): ")) << next->text();
}

// At an orderly shutdown every caller, on line or still logging on, reads one
// line saying so before the connection closes.
TEST_F(TelnetLine, EveryCallerIsToldOfTheShutdown) {
  auto on_line_caller = on_line("Leaving Soon");
  ASSERT_TRUE(answer(*on_line_caller, "Your choice: ", "F"));
  auto logging_on = connect();
  ASSERT_TRUE(wait_for(*logging_on, "User-ID (or NEW): "));
  emu::stop_telnet(emu::shutdown_notice);
  for (test::TelnetClient* c : {on_line_caller.get(), logging_on.get()}) {
    ASSERT_TRUE(test::run_until([] {}, {c}, [&] { return c->closed_by_server(); }));
    const std::string notice = "\r\n" + std::string(emu::shutdown_notice) + "\r\n";
    ASSERT_GE(c->text().size(), notice.size());
    EXPECT_EQ(c->text().substr(c->text().size() - notice.size()), notice) << c->text();
  }
}

// A caller whose socket is full when the host stops, and who reads on
// meanwhile, reads the notice last: the host waits for the room.
TEST_F(TelnetLine, ACallerWhoseSocketIsFullIsToldOfTheShutdownToo) {
  auto c = on_line("Full Socket", 4096);
  const std::string line = std::string(200, 'z') + "\r\n";
  for (int i = 0; i < 1500 && logged(status_output_overflow) == 0; ++i) {
    c->send(line);
    emu::poll();
  }
  ASSERT_GE(logged(status_output_overflow), 1u) << "the output piled up";
  // The caller reads while the host, on this thread, sends the notice.
  std::thread reader(
      [&] { test::run_until([] {}, {c.get()}, [&] { return c->closed_by_server(); }); });
  emu::stop_telnet(emu::shutdown_notice);
  reader.join();
  ASSERT_TRUE(c->closed_by_server());
  const std::string notice = "\r\n" + std::string(emu::shutdown_notice) + "\r\n";
  ASSERT_GE(c->text().size(), notice.size());
  EXPECT_EQ(c->text().substr(c->text().size() - notice.size()), notice);
}

// A client that answers the host's WILL ECHO with DONT ECHO shows what it
// types itself: the host echoes nothing until the client asks for the echo
// again with DO ECHO.
TEST_F(TelnetLine, AClientThatRefusesTheEchoGetsNone) {
  ASSERT_TRUE(emu::add_account("Quiet", "quiet-password"));
  auto c = connect();
  ASSERT_TRUE(wait_for(*c, "User-ID (or NEW): "));
  const std::string dont_echo = {'\xff', static_cast<char>(DONT), static_cast<char>(ECHO)};
  ASSERT_TRUE(c->send(dont_echo + "Quiet\r\n"));
  ASSERT_TRUE(answer(*c, "Password: ", "quiet-password"));
  ASSERT_TRUE(answer(*c, "Your choice: ", "W"));
  ASSERT_TRUE(wait_for(*c, "Press Enter"));
  EXPECT_EQ(c->raw().find("Quiet\r\n"), std::string::npos) << c->raw();
  EXPECT_EQ(c->raw().find("quiet-password"), std::string::npos);
  EXPECT_EQ(c->text().find("W\r\n"), std::string::npos) << c->text();

  const std::string do_echo = {'\xff', static_cast<char>(DO), static_cast<char>(ECHO)};
  c->clear_text();
  ASSERT_TRUE(c->send(do_echo + "\r\n"));
  ASSERT_TRUE(answer(*c, "Your choice: ", "W"));
  EXPECT_TRUE(wait_for(*c, "W\r\n")) << "echoed again once the client asks: " << c->text();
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
  EXPECT_EQ(int16_t{user_table[0].substate}, substate_password);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(answer(*c, "Password: ", "wrong-" + std::to_string(i)));
  ASSERT_TRUE(wait_for(*c, "Too many wrong passwords. Goodbye!"));
  ASSERT_TRUE(wait_closed(*c));
  turns();
  EXPECT_EQ(int16_t{user_table[0].class_word}, class_vacant);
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
  EXPECT_EQ(int16_t{user_table[0].class_word}, class_logging_on);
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
  ASSERT_TRUE(test::run_until(test::host_turn, {},
                              [] { return user_table[0].class_word == class_vacant; }));
  auto d = connect();
  ASSERT_TRUE(wait_for(*d, "User-ID"));
  EXPECT_EQ(int16_t{user_table[0].class_word}, class_logging_on);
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
