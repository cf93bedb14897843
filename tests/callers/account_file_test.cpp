// The account file as sign-ups over telnet grow it: a sign-up the disk has
// no room for leaves nothing of itself behind, a hand-edited last line
// without its line end keeps the next account apart, and a FIFO in the
// file's place is never waited on. Each is read back as the next start reads
// it.
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/callers/callers_fixture.h"
#include "tests/support/mounts.h"
#include "tools/common/loopback_host.h"

namespace {

class AccountFile : public test::CallersFixture {
 protected:
  void TearDown() override {
    if (!mounted.empty()) test::unmount(mounted);
    CallersFixture::TearDown();
  }
  // Signs up over telnet and gives what the caller read after the second
  // password.
  std::string sign_up_reading(const std::string& id) {
    auto c = connect();
    EXPECT_TRUE(type_sign_up(*c, id, "pass-" + id));
    EXPECT_TRUE(test::run_until(test::host_turn, {c.get()}, [&] {
      return c->text().find("Your choice: ") != std::string::npos ||
             c->text().find("Choose a user-ID: ") != std::string::npos;
    }));
    return c->text();
  }
  // The accounts the next start finds in `file`, and whether it found every
  // line whole.
  bool reload(const std::string& file, std::string* error) {
    emu::forget_accounts();
    return emu::use_account_file(file, error);
  }
  std::string mounted;
};

TEST_F(AccountFile, ASignUpTheDiskHasNoRoomForLeavesNoHalfLine) {
  std::string why;
  ASSERT_EQ(mkdir("disk", 0700), 0);
  if (!test::mount_tmpfs(dir + "/disk", 64 * 1024, &why))
    GTEST_SKIP() << "cannot mount a tmpfs here: " << why;
  mounted = dir + "/disk";
  // A comment fills the file's first page but for 40 bytes: a sign-up's line
  // (user-ID, colon, a hash of about 100 bytes) fits there only in part.
  test::write_file("disk/ACCOUNTS.DAT", "#" + std::string(4096 - 40 - 2, '-') + "\n");
  std::string error;
  ASSERT_TRUE(reload("disk/ACCOUNTS.DAT", &error)) << error;
  ASSERT_GT(test::fill_file_system(mounted), 0u);

  EXPECT_NE(sign_up_reading("Crowded Out").find("That account could not be made."),
            std::string::npos);
  EXPECT_EQ(test::read_file("disk/ACCOUNTS.DAT").size(), 4096u - 40) << "the half line taken back";

  ASSERT_EQ(unlink("disk/FILLER"), 0);
  EXPECT_NE(sign_up_reading("Made Later").find("Welcome, Made Later!"), std::string::npos);
  ASSERT_TRUE(reload("disk/ACCOUNTS.DAT", &error)) << error;
  EXPECT_TRUE(emu::account_exists("Made Later"));
  EXPECT_FALSE(emu::account_exists("Crowded Out"));
}

TEST_F(AccountFile, ALastLineWithoutItsLineEndKeepsTheNextAccountApart) {
  ASSERT_GE(sodium_init(), 0);
  const auto made = loopback::write_accounts(dir, "Hand", 1, crypto_pwhash_OPSLIMIT_MIN,
                                             crypto_pwhash_MEMLIMIT_MIN);
  ASSERT_EQ(made.size(), 1u);
  std::string text = test::read_file("ACCOUNTS.DAT");
  text.pop_back();  // as an editor may leave it
  test::write_file("ACCOUNTS.DAT", text);
  std::string error;
  ASSERT_TRUE(reload("ACCOUNTS.DAT", &error)) << error;

  EXPECT_NE(sign_up_reading("Next One").find("Welcome, Next One!"), std::string::npos);
  ASSERT_TRUE(reload("ACCOUNTS.DAT", &error)) << error;
  EXPECT_TRUE(emu::account_exists("Hand0"));
  EXPECT_TRUE(emu::account_exists("Next One"));
}

// Made after the start found no file: the first sign-up's append meets it.
TEST_F(AccountFile, AFifoInItsPlaceIsNeverWaitedOn) {
  ASSERT_EQ(mkfifo("ACCOUNTS.DAT", 0600), 0);
  EXPECT_NE(sign_up_reading("Piped").find("That account could not be made."), std::string::npos);
  auto other = connect();
  EXPECT_TRUE(wait_for(*other, "User-ID (or NEW): ")) << "the host goes on";
}

}  // namespace
