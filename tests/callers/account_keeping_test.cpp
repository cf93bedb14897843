// The host's side of the sysop's account changes, on the loop of a host
// with telnet callers: a locked account refuses its own password with its
// own text, after the same hashing as a wrong password and even while its
// check was out; the lock mark reads back from the account file; and a
// rewrite the disk has no room for leaves the file and the account as they
// were.
#include <sodium.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "emulator/account_control.h"
#include "tests/callers/callers_fixture.h"
#include "tests/support/mounts.h"
#include "tools/common/loopback_host.h"

namespace {

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class AccountKeeping : public test::CallersFixture {
 protected:
  void TearDown() override {
    if (!mounted.empty()) test::unmount(mounted);
    CallersFixture::TearDown();
  }
  bool change(emu::account_change what, const std::string& id) {
    return emu::change_account(what, id, "", &said);
  }
  bool locked(const std::string& id) {
    for (const emu::listed_account& a : emu::listed_accounts())
      if (a.user_id == id) return a.locked;
    return false;
  }
  // The password typed at the prompt; the hashes it cost once the caller
  // reads `reply`.
  uint64_t cost_of(test::CallerClient& c, const std::string& password, const std::string& reply) {
    EXPECT_TRUE(wait_for(c, "Password: "));
    c.clear_text();
    const uint64_t before = emu::password_hashes();
    EXPECT_TRUE(c.send_line(password));
    EXPECT_TRUE(wait_for(c, reply)) << c.text();
    return emu::password_hashes() - before;
  }
  // Gives the user-ID and waits for the password prompt.
  bool user_id_given(test::CallerClient& c, const std::string& id) {
    return answer(c, "User-ID (or NEW): ", id) && wait_for(c, "Password: ");
  }
  std::string said;  // what the last change answered
  std::string mounted;
};

TEST_F(AccountKeeping, ALockedAccountRefusesItsPasswordAtTheCostOfAWrongOne) {
  const std::string password = std::string("Lou-") + "Keys-" + "3321";
  ASSERT_TRUE(emu::add_account("Lou Keys", password.c_str()));
  auto c = connect();
  ASSERT_TRUE(user_id_given(*c, "Lou Keys"));
  // Locked while its check is with the worker: the verdict sees the lock.
  emu::hold_password_work(true);
  ASSERT_TRUE(c->send_line(password));
  ASSERT_TRUE(
      test::run_until(test::host_turn, {c.get()}, [] { return emu::password_work_pending(0); }));
  ASSERT_TRUE(change(emu::account_change::lock, "lou keys")) << said;
  EXPECT_EQ(said, "Lou Keys is locked.");
  emu::hold_password_work(false);
  ASSERT_TRUE(wait_for(*c, "This account is locked.\r\nUser-ID (or NEW): ")) << c->text();
  EXPECT_EQ(int16_t{user_table[0].class_word}, class_logging_on);
  EXPECT_STREQ(user_id_of(0), "") << "what is typed next is nobody's";

  // The same one hash a wrong password takes; a wrong one reads as ever.
  ASSERT_TRUE(user_id_given(*c, "Lou Keys"));
  EXPECT_EQ(cost_of(*c, "not-the-password", "Invalid password."), 1u);
  EXPECT_EQ(cost_of(*c, password, "This account is locked.\r\nGoodbye!"), 1u)
      << "the third try ends the call";
  ASSERT_TRUE(wait_closed(*c));

  std::vector<std::string> refusals;
  for (const emu::audit_entry& e : emu::audit_entries()) {
    EXPECT_FALSE(has(e.detail, "Keys-3321")) << e.summary;
    if (e.summary == "Locked account refused") refusals.push_back(e.detail);
  }
  ASSERT_EQ(refusals.size(), 2u);
  EXPECT_EQ(refusals[0].rfind("Lou Keys, channel 00, telnet from 127.0.0.1", 0), 0u) << refusals[0];

  ASSERT_TRUE(change(emu::account_change::unlock, "Lou Keys")) << said;
  EXPECT_TRUE(emu::log_on(1, "Lou Keys", password.c_str()));
}

// A lock is written after the hash, where a host that knows no locks reads
// a hash no password matches; any other mark there is refused.
TEST_F(AccountKeeping, TheLockMarkReadsBackAndNoOtherMarkIsTaken) {
  ASSERT_GE(sodium_init(), 0);
  const auto made = loopback::write_accounts(dir, "Mark", 2, crypto_pwhash_OPSLIMIT_MIN,
                                             crypto_pwhash_MEMLIMIT_MIN);
  ASSERT_EQ(made.size(), 2u);
  const std::vector<std::string> lines = test::read_lines("ACCOUNTS.DAT");
  test::write_file("ACCOUNTS.DAT", lines[0] + ":locked\n" + lines[1] + ":frozen\n");
  emu::forget_accounts();
  std::string error;
  EXPECT_FALSE(emu::use_account_file("ACCOUNTS.DAT", &error));
  EXPECT_EQ(error,
            "ACCOUNTS.DAT line 2: a mark after the hash other than \":locked\"; that account is "
            "left out");
  EXPECT_TRUE(locked("Mark0"));
  EXPECT_FALSE(emu::account_exists("Mark1"));
  EXPECT_FALSE(emu::log_on(0, "Mark0", made[0].password.c_str()));
}

TEST_F(AccountKeeping, ARewriteTheDiskHasNoRoomForChangesNothing) {
  std::string why;
  ASSERT_EQ(mkdir("disk", 0700), 0);
  if (!test::mount_tmpfs(dir + "/disk", 64 * 1024, &why))
    GTEST_SKIP() << "cannot mount a tmpfs here: " << why;
  mounted = dir + "/disk";
  ASSERT_GE(sodium_init(), 0);
  ASSERT_EQ(loopback::write_accounts(mounted, "Full", 3, crypto_pwhash_OPSLIMIT_MIN,
                                     crypto_pwhash_MEMLIMIT_MIN)
                .size(),
            3u);
  const std::string before = test::read_file("disk/ACCOUNTS.DAT");
  emu::forget_accounts();
  std::string error;
  ASSERT_TRUE(emu::use_account_file("disk/ACCOUNTS.DAT", &error)) << error;
  ASSERT_GT(test::fill_file_system(mounted), 0u);

  for (emu::account_change what : {emu::account_change::lock, emu::account_change::remove}) {
    EXPECT_FALSE(change(what, "Full1"));
    EXPECT_EQ(said,
              "disk/ACCOUNTS.DAT: cannot be rewritten (No space left on device); Full1 is as it "
              "was");
    EXPECT_EQ(test::read_file("disk/ACCOUNTS.DAT"), before);
    EXPECT_FALSE(test::exists("disk/ACCOUNTS.DAT.new"));
    EXPECT_TRUE(emu::account_exists("Full1"));
    EXPECT_FALSE(locked("Full1"));
  }

  ASSERT_EQ(unlink("disk/FILLER"), 0);
  ASSERT_TRUE(change(emu::account_change::lock, "Full1")) << said;
  emu::forget_accounts();
  ASSERT_TRUE(emu::use_account_file("disk/ACCOUNTS.DAT", &error)) << error;
  EXPECT_TRUE(locked("Full1"));
  EXPECT_FALSE(locked("Full0"));
}

// A lock shuts the account's door, not its call: the caller on line with
// it goes on as before. Each change is audited under the account's user-ID
// as the account file spells it, whatever case the sysop typed.
TEST_F(AccountKeeping, ALockLeavesItsCallerOnAndEachChangeIsAuditedUnderItsUserId) {
  auto tess = on_line("Tess");
  ASSERT_TRUE(change(emu::account_change::lock, "TESS")) << said;
  turns(50, {tess.get()});
  EXPECT_FALSE(tess->closed_by_server());
  ASSERT_TRUE(tess->send_line("W"));
  ASSERT_TRUE(wait_for(*tess, "Who is on")) << "Tess, locked, still has the menu: " << tess->text();
  EXPECT_EQ(user_of("Tess"), 0);

  ASSERT_GE(sodium_init(), 0);
  char hash[crypto_pwhash_STRBYTES];
  const std::string password = std::string("Ivan-") + "New-" + "7781";
  ASSERT_EQ(crypto_pwhash_str(hash, password.c_str(), password.size(), crypto_pwhash_OPSLIMIT_MIN,
                              crypto_pwhash_MEMLIMIT_MIN),
            0);
  ASSERT_TRUE(emu::add_account("Ivan", "pass-Ivan"));
  const struct {
    emu::account_change what;
    const char* audited;
  } changes[] = {{emu::account_change::lock, "Account locked"},
                 {emu::account_change::unlock, "Account unlocked"},
                 {emu::account_change::reset, "Password reset"},
                 {emu::account_change::remove, "Account deleted"}};
  for (const auto& c : changes) {
    SCOPED_TRACE(c.audited);
    ASSERT_TRUE(emu::change_account(c.what, "ivan", hash, &said)) << said;
    const std::vector<emu::audit_entry> entries = emu::audit_entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().summary, c.audited);
    EXPECT_EQ(entries.back().detail, "Ivan");
  }
  EXPECT_FALSE(emu::account_exists("Ivan"));
}

}  // namespace
