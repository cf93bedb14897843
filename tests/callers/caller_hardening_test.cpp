// What a caller on the telnet port must never be able to do: switch on a
// protocol feature the host never agreed to, see a typed-ahead password
// echoed, make its user-ID or input act as a format or a terminal command, or
// read what other callers typed from files other local users can open.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "tests/callers/callers_fixture.h"

namespace {

class CallerHardening : public test::CallersFixture {
 protected:
  unsigned mode_of(const std::string& name) {
    struct stat st {};
    EXPECT_EQ(stat(name.c_str(), &st), 0) << name;
    return st.st_mode & 0777;
  }
};

TEST_F(CallerHardening, CompressionTheHostNeverAgreedToEndsTheCall) {
  auto c = connect();
  ASSERT_TRUE(wait_for(*c, "User-ID (or NEW): "));
  // IAC SB COMPRESS2 IAC SE, then "NEW\r\n" deflated: a client that starts
  // compressing uninvited. The host refused the option; it must not inflate.
  static const unsigned char bytes[] = {255, 250, 86,  255, 240, 120, 156, 243, 115,
                                        13,  231, 229, 2,   0,   3,   200, 1,   2};
  c->clear_text();
  ASSERT_TRUE(c->send(std::string(reinterpret_cast<const char*>(bytes), sizeof bytes)));
  ASSERT_TRUE(wait_closed(*c));
  turns();
  EXPECT_EQ(c->text().find("Choose a user-ID"), std::string::npos) << "nothing inflated";
  EXPECT_EQ(int16_t{user_table[0].class_word}, class_vacant);
  EXPECT_EQ(emu::telnet_connections(), 0u);
  EXPECT_EQ(logged_with("|  11 |"), 1u) << "lost carrier, like any other hang-up";
  for (const auto& p : emu::processed_lines()) EXPECT_NE(p.text, "NEW");
}

TEST_F(CallerHardening, ACallerWhoHangsUpDuringThePasswordCheckIsNeverLoggedOn) {
  ASSERT_TRUE(emu::add_account("Hank", "pass-Hank"));
  auto c = connect();
  ASSERT_TRUE(answer(*c, "User-ID (or NEW): ", "Hank"));
  ASSERT_TRUE(wait_for(*c, "Password: "));
  emu::hold_password_work(true);
  ASSERT_TRUE(c->send_line("pass-Hank"));
  ASSERT_TRUE(
      test::run_until(test::host_turn, {c.get()}, [] { return emu::password_work_pending(0); }));
  c->close();
  ASSERT_TRUE(
      test::run_until(test::host_turn, {}, [&] { return logged(status_lost_carrier) == 1; }));
  emu::finish_password_work();
  turns();
  EXPECT_EQ(user_of("Hank"), -1);
  EXPECT_EQ(int16_t{user_table[0].class_word}, class_vacant);
  EXPECT_EQ(logged_with("<password>"), 0u);
  for (const auto& shown : emu::shown_channels()) EXPECT_NE(shown.flag, '*');
}

TEST_F(CallerHardening, EveryWrongPasswordCostsTheSameForKnownAndUnknownUserIds) {
  ASSERT_TRUE(emu::add_account("Known", "pass-Known"));
  // The hashing work a refusal takes: what its timing would give away.
  auto cost = [&](const std::string& id, const std::string& password) {
    auto c = connect();
    EXPECT_TRUE(answer(*c, "User-ID (or NEW): ", id));
    EXPECT_TRUE(wait_for(*c, "Password: "));
    c->clear_text();
    const uint64_t before = emu::password_hashes();
    EXPECT_TRUE(c->send_line(password));
    EXPECT_TRUE(wait_for(*c, "Invalid password."));
    return emu::password_hashes() - before;
  };
  cost("Nobody", "first");  // makes the hash unknown user-IDs are checked against
  for (const std::string& password : {std::string(), std::string(200, 'p'), std::string("wrong")})
    EXPECT_EQ(cost("Known", password), cost("Nobody", password))
        << "a password of " << password.size() << " characters";
}

TEST_F(CallerHardening, APasswordTypedAheadOfItsPromptIsNeverEchoed) {
  const std::string password = std::string("Quartz-") + "Lemur-" + "8812";
  ASSERT_TRUE(emu::add_account("Zelda", password.c_str()));
  auto c = connect();
  ASSERT_TRUE(wait_for(*c, "User-ID (or NEW): "));
  // Everything at once: the echo is still on when the password arrives.
  ASSERT_TRUE(c->send("Zelda\r\n" + password + "\r\nW\r\n"));
  ASSERT_TRUE(wait_for(*c, "Press Enter"));
  EXPECT_EQ(c->raw().find(password), std::string::npos) << c->text();
  EXPECT_EQ(c->raw().find("Quartz"), std::string::npos) << "not even a part of it";
  EXPECT_NE(c->text().find("Zelda\r\n"), std::string::npos) << "the user-ID is echoed";
  EXPECT_NE(c->text().find("W\r\n"), std::string::npos) << "the menu choice too, once on line";
  EXPECT_EQ(test::read_file("QD_VN.LOG").find("Quartz"), std::string::npos);

  // A wrong password typed ahead with a right one behind it: neither shows.
  // (Another account: Zelda is on line already.)
  ASSERT_TRUE(emu::add_account("Zora", password.c_str()));
  auto d = connect();
  ASSERT_TRUE(wait_for(*d, "User-ID (or NEW): "));
  ASSERT_TRUE(d->send("Zora\r\nwrong-Gecko-1\r\n" + password + "\r\n"));
  ASSERT_TRUE(wait_for(*d, "Your choice: "));
  EXPECT_EQ(d->raw().find("Gecko"), std::string::npos);
  EXPECT_EQ(d->raw().find("Quartz"), std::string::npos);
}

TEST_F(CallerHardening, FormatsAndControlBytesFromCallersStayText) {
  // A user-ID typed at the log-on is any text: it reaches the monitor with
  // the password marker even though no such account exists.
  const std::string hostile_id = "%n%s%x%n../../AUDIT";
  auto a = connect();
  ASSERT_TRUE(answer(*a, "User-ID (or NEW): ", hostile_id));
  ASSERT_TRUE(answer(*a, "Password: ", "whatever"));
  ASSERT_TRUE(wait_for(*a, "Invalid password."));

  auto b = connect();
  ASSERT_TRUE(sign_up(*b, "Percy", "pass-Percy"));
  ASSERT_TRUE(answer(*b, "Your choice: ", "T"));
  ASSERT_TRUE(wait_for(*b, "You are in channel Main"));
  // ESC and the other control bytes are dropped by the line; code page 437
  // bytes above 127 (0x9B is CSI to some terminals) are kept as characters.
  const std::string line =
      "%n%s%p%n%99999d \x1b[2J\x07\x9b"
      "31m\xb3\xdb end";
  ASSERT_TRUE(b->send_line(line));
  const std::string kept =
      "%n%s%p%n%99999d [2J\x9b"
      "31m\xb3\xdb end";
  ASSERT_TRUE(
      test::run_until(test::host_turn, {a.get(), b.get()}, [&] { return logged_with(kept) == 1; }));
  // Typed at the prompt it is an input line, then the marker's user-ID.
  const std::string id_column =
      "| " + hostile_id + std::string(30 - hostile_id.size(), ' ') + " | 00 |   3 | ";
  EXPECT_EQ(logged_with(id_column + hostile_id), 1u) << test::read_file("QD_VN.LOG");
  EXPECT_EQ(logged_with(id_column + "<invalid password>"), 1u);
  EXPECT_EQ(logged_with("<invalid password>"), 1u);

  const std::string log = test::read_file("QD_VN.LOG");
  EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](char ch) {
    const unsigned char u = static_cast<unsigned char>(ch);
    return (u < 32 && u != '\n') || u == 127;
  })) << "no control byte in the activity log";

  // On the monitor window the same text, cell by cell.
  emu::press_key(key_alt_v);
  turns();
  const uint8_t* cells = emu::active_screen_cells();
  ASSERT_NE(cells, nullptr);
  std::string row23;
  for (int column = 19; column < last_column; ++column)
    row23 += static_cast<char>(cells[23 * screen_row_bytes + column * cell_bytes]);
  EXPECT_EQ(row23.rfind(kept, 0), 0u) << row23;
  for (int i = 0; i < screen_bytes; i += cell_bytes) EXPECT_NE(cells[i], 0x1B) << "cell " << i / 2;

  // Nothing was made from the user-ID or the line: only the host's files.
  std::set<std::string> expected = {"QD_VN.CFG", "QD_VN.LOG", "QD_LOG.LOG", "AUDIT.LOG",
                                    "ACCOUNTS.DAT"};
  for (const emu::bundled_file& f : emu::bundled_files()) expected.insert(f.name);
  for (const auto& entry : std::filesystem::directory_iterator("."))
    EXPECT_TRUE(expected.count(entry.path().filename().string()) != 0) << entry.path();
}

TEST_F(CallerHardening, FilesHoldingCallersTextAreTheOwnersOnly) {
  ::umask(022);  // what a sysop's shell usually has
  auto c = connect();
  ASSERT_TRUE(sign_up(*c, "Quinn", "pass-Quinn"));
  ASSERT_TRUE(answer(*c, "Your choice: ", "a line for the log"));
  ASSERT_TRUE(test::run_until(test::host_turn, {c.get()},
                              [&] { return logged_with("a line for the log") == 1; }));
  EXPECT_EQ(mode_of("QD_VN.LOG"), 0600u);
  EXPECT_EQ(mode_of("ACCOUNTS.DAT"), 0600u);
  emu::run_nightly_cleanup();  // the log becomes QD_VN.OLD, a new one begins
  EXPECT_EQ(mode_of("QD_VN.OLD"), 0600u);
  ASSERT_TRUE(answer(*c, "Your choice: ", "after the rotation"));
  ASSERT_TRUE(test::run_until(test::host_turn, {c.get()},
                              [&] { return logged_with("after the rotation") == 1; }));
  EXPECT_EQ(mode_of("QD_VN.LOG"), 0600u);
  // The error log, the audit trail and the settings the module saves.
  ::unlink("QD_VN.CFG");
  emu::shut_down_modules();
  EXPECT_EQ(mode_of("AUDIT.LOG"), 0600u);
  EXPECT_EQ(mode_of("QD_VN.CFG"), 0600u);
}

// Another user who can write the working directory may put links where the
// host's files go: none is followed, so what callers type, their accounts
// and the audit trail never land in the file a link points at.
TEST_F(CallerHardening, NoFileOfTheHostIsWrittenThroughASymbolicLink) {
  char outside_template[] = "/tmp/vantor-outside-XXXXXX";
  ASSERT_NE(mkdtemp(outside_template), nullptr);
  const std::string outside = outside_template;
  const std::vector<std::string> names = {"QD_VN.LOG", "ACCOUNTS.DAT", "AUDIT.LOG"};
  for (const std::string& name : names) {
    ::unlink(name.c_str());
    test::write_file(outside + "/" + name, "the sysop's own\n");
    ASSERT_EQ(::symlink((outside + "/" + name).c_str(), name.c_str()), 0) << name;
  }
  auto c = connect();
  ASSERT_TRUE(type_sign_up(*c, "Linked", "pass-Linked"));
  ASSERT_TRUE(wait_for(*c, "That account could not be made."));
  audit("Sysop test entry", "through a link");

  for (const std::string& name : names)
    EXPECT_EQ(test::read_file(outside + "/" + name), "the sysop's own\n") << name;
  EXPECT_NE(test::read_file("QD_LOG.LOG").find("Could not open \"QD_VN.LOG\" for appending!"),
            std::string::npos)
      << test::read_file("QD_LOG.LOG");
  std::filesystem::remove_all(outside);
}

class FreshHost : public test::HostFixture {};

TEST_F(FreshHost, TheErrorLogIsTheOwnersOnly) {
  ::umask(022);
  emu::set_channels(4);
  std::string error;
  ASSERT_TRUE(emu::load_module(test::module_path("full"), &error)) << error;
  // No settings file yet: the first start's error line.
  ASSERT_TRUE(test::exists("QD_LOG.LOG"));
  struct stat st {};
  ASSERT_EQ(stat("QD_LOG.LOG", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
