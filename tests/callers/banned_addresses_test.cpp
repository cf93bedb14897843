// BANNED.CFG through the real host and real telnet callers on loopback
// (127.0.0.2 and 127.0.0.3 stand for two callers' addresses): a banned
// caller reads the refusal and is hung up, which lines ban what, a
// malformed line named with the rest applied, the file watched while the
// host runs, the refusal audited once a minute per address, and ALT-B.
#include "emulator/banned_addresses.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/callers/callers_fixture.h"
#include "tests/support/mounts.h"

namespace {

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

const std::string refusal = std::string(emu::banned_message) + "\r\n";

class BannedAddresses : public test::CallersFixture {
 protected:
  void TearDown() override {
    emu::stop_watching_banned_addresses();
    CallersFixture::TearDown();
  }
  // Writes BANNED.CFG and starts the host's reading and watch of it.
  void start_with(const std::string& contents) {
    test::write_file(emu::banned_file, contents);
    emu::watch_banned_addresses();
  }
  // A call from `from`: true when the host let it in to the log-on prompt,
  // false when it refused it (the refusal alone, then the line closed).
  bool let_in(const char* from) {
    auto c = connect(0, from);
    if (!test::run_until(test::host_turn, {c.get()}, [&] {
          return c->closed_by_server() || has(c->text(), "User-ID (or NEW): ");
        }))
      ADD_FAILURE() << "neither let in nor refused: " << c->text();
    if (!c->closed_by_server()) return true;
    EXPECT_EQ(c->text(), refusal);
    return false;
  }
  // Runs the host's loop until `from` is banned (or not).
  bool wait_for_ban(const char* from, bool banned) {
    return test::run_until(test::host_turn, {},
                           [&] { return emu::address_banned(from) == banned; });
  }
  size_t entries(const std::string& summary, const std::string& detail) {
    size_t n = 0;
    for (const std::string& line : test::read_lines("AUDIT.LOG")) {
      const size_t at = line.find(" " + summary + " ");
      if (at != std::string::npos && line.find(detail, at) != std::string::npos) ++n;
    }
    return n;
  }
  std::string messages() {
    std::string all;
    for (const emu::host_message_entry& m : emu::host_messages()) all += m.text + "\n";
    return all;
  }
};

TEST_F(BannedAddresses, ABannedCallerReadsTheRefusalAndIsHungUpWhileOthersComeIn) {
  start_with("# callers we do not want\n127.0.0.2\n");
  EXPECT_FALSE(let_in("127.0.0.2"));
  auto allowed = connect(0, "127.0.0.3");
  ASSERT_TRUE(wait_for(*allowed, "User-ID (or NEW): "));
  EXPECT_EQ(entries("Caller refused", "127.0.0.2 over telnet: banned address"), 1u)
      << test::read_file("AUDIT.LOG");
  EXPECT_EQ(entries("Caller refused", "127.0.0.3"), 0u);
  EXPECT_EQ(emu::telnet_connections(), 1u) << "the banned caller took no channel";
}

struct ban_case {
  const char* line;
  std::vector<const char*> banned, allowed;
};

// What each kind of line bans. IPv4-mapped IPv6 lines stand for the IPv4
// addresses they map, as one address; IPv6 blocks outside the mapped range
// ban no IPv4 caller.
TEST_F(BannedAddresses, EachKindOfLineBansItsAddressesAndNoOthers) {
  const ban_case cases[] = {
      {"10.1.2.3", {"10.1.2.3"}, {"10.1.2.4", "10.1.2.30", ""}},
      {"  10.1.2.3 \t# an inline comment\r", {"10.1.2.3"}, {"10.1.2.4"}},
      {"10.0.0.0/8", {"10.0.0.0", "10.255.255.255"}, {"11.0.0.0", "9.255.255.255"}},
      {"192.168.1.128/25", {"192.168.1.128", "192.168.1.255"}, {"192.168.1.127"}},
      {"172.16.0.0/12", {"172.31.0.1"}, {"172.32.0.1", "172.15.255.255"}},
      {"10.0.0.77/24", {"10.0.0.1", "10.0.0.255"}, {"10.0.1.1"}},
      {"203.0.113.9/32", {"203.0.113.9"}, {"203.0.113.8"}},
      {"0.0.0.0/0", {"1.2.3.4", "255.255.255.255"}, {""}},
      {"::ffff:10.0.0.2", {"10.0.0.2"}, {"10.0.0.3"}},
      {"::FFFF:10.0.0.0/104", {"10.9.9.9"}, {"11.0.0.1"}},
      {"2001:db8::/32", {}, {"10.0.0.2", "32.1.13.184"}},
      {"::/0", {"10.0.0.2", "127.0.0.2"}, {}},
  };
  start_with("");
  for (const ban_case& c : cases) {
    SCOPED_TRACE(c.line);
    test::write_file(emu::banned_file, std::string(c.line) + "\n");
    emu::read_banned_addresses_again();
    EXPECT_FALSE(has(messages(), "left out")) << messages();
    for (const char* address : c.banned) EXPECT_TRUE(emu::address_banned(address)) << address;
    for (const char* address : c.allowed) EXPECT_FALSE(emu::address_banned(address)) << address;
  }
}

TEST_F(BannedAddresses, AMalformedLineIsNamedAndTheRestApplies) {
  start_with(
      "10.0.0.1\n"
      "10.0.0.300\n"
      "10.0.0.0/33\n"
      "fe80::/129\n"
      "10.0.0.2 10.0.0.3\n"
      "10.0.0.4/\n"
      "10.0.0.0/8x\n"
      "010.0.0.9\n"
      "10.0.0.7\\\n"
      "\n"
      "# 10.0.0.8\n"
      "127.0.0.2\n");
  const std::string all = messages();
  for (const char* named :
       {"BANNED.CFG line 2: not an IPv4 or IPv6 address or CIDR block: \"10.0.0.300\"; the "
        "line is left out",
        "BANNED.CFG line 3: the prefix length of an IPv4 block must be 0 to 32, not \"33\"",
        "BANNED.CFG line 4: the prefix length of an IPv6 block must be 0 to 128, not \"129\"",
        "BANNED.CFG line 5: not an IPv4 or IPv6 address or CIDR block: \"10.0.0.2 10.0.0.3\"",
        "BANNED.CFG line 6: the prefix length of an IPv4 block must be 0 to 32, not \"\"",
        "BANNED.CFG line 7: the prefix length of an IPv4 block must be 0 to 32, not \"8x\"",
        "BANNED.CFG line 8: not an IPv4",
        "BANNED.CFG line 9: not an IPv4 or IPv6 address or CIDR block: \"10.0.0.7\\\\\""})
    EXPECT_TRUE(has(all, named)) << named << "\n" << all;
  for (const char* unnamed : {"line 1:", "line 10", "line 11", "line 12"})
    EXPECT_FALSE(has(all, unnamed)) << unnamed << "\n" << all;
  EXPECT_TRUE(has(all, "BANNED.CFG read: 2 addresses or blocks banned")) << all;
  EXPECT_TRUE(emu::address_banned("10.0.0.1"));
  EXPECT_FALSE(emu::address_banned("10.0.0.8"));
  EXPECT_FALSE(let_in("127.0.0.2")) << "the line after the malformed ones applies";

  std::string many;
  for (int i = 0; i < 25; ++i) many += "bad-" + std::to_string(i) + "\n";
  test::write_file(emu::banned_file, many + "127.0.0.3\n");
  emu::read_banned_addresses_again();
  const std::string later = messages().substr(all.size());
  EXPECT_TRUE(has(later, "line 10: not an IPv4")) << later;
  EXPECT_FALSE(has(later, "line 11:")) << later;
  EXPECT_TRUE(has(later, "BANNED.CFG: 15 more malformed lines are left out")) << later;
  EXPECT_TRUE(emu::address_banned("127.0.0.3"));
}

// The watch follows the file as a sysop's editor treats it: written in
// place, replaced by a new file renamed over it, removed, and made again.
// A caller already on when its address is banned stays on.
TEST_F(BannedAddresses, TheFileIsReadAgainWheneverItChangesWhileTheHostRuns) {
  emu::watch_banned_addresses();  // no BANNED.CFG yet
  auto tess = connect(0, "127.0.0.2");
  ASSERT_TRUE(sign_up(*tess, "Tess", "pass-Tess"));

  test::write_file(emu::banned_file, "127.0.0.2\n");  // appears
  ASSERT_TRUE(wait_for_ban("127.0.0.2", true)) << messages();
  EXPECT_FALSE(let_in("127.0.0.2"));
  ASSERT_TRUE(answer(*tess, "Your choice: ", "W")) << "Tess, on already, stays on";
  ASSERT_TRUE(wait_for(*tess, "Tess"));

  {
    FILE* in_place = std::fopen(emu::banned_file, "a");  // the same file, written to
    ASSERT_NE(in_place, nullptr);
    std::fputs("127.0.0.3\n", in_place);
    std::fclose(in_place);
  }
  ASSERT_TRUE(wait_for_ban("127.0.0.3", true)) << messages();

  test::write_file("BANNED.NEW", "127.0.0.3\n");  // a new file in its place
  ASSERT_EQ(::rename("BANNED.NEW", emu::banned_file), 0);
  ASSERT_TRUE(wait_for_ban("127.0.0.2", false)) << messages();
  EXPECT_TRUE(let_in("127.0.0.2"));

  ASSERT_EQ(::unlink(emu::banned_file), 0);
  ASSERT_TRUE(wait_for_ban("127.0.0.3", false)) << messages();
  EXPECT_TRUE(has(messages(), "BANNED.CFG is not there: no address is banned")) << messages();

  test::write_file(emu::banned_file, "127.0.0.3\n");  // and back again
  ASSERT_TRUE(wait_for_ban("127.0.0.3", true)) << messages();
  EXPECT_FALSE(tess->closed_by_server());
}

// A file that cannot be read (here a link, which the host never follows)
// keeps the bans read before: a failing ban list lets no one in unasked.
TEST_F(BannedAddresses, AFileThatCannotBeReadKeepsTheBansBefore) {
  start_with("127.0.0.2\n");
  test::write_file("elsewhere.cfg", "127.0.0.3\n");
  ASSERT_EQ(::unlink(emu::banned_file), 0);
  ASSERT_EQ(::symlink("elsewhere.cfg", emu::banned_file), 0);
  emu::read_banned_addresses_again();
  EXPECT_TRUE(has(messages(),
                  "BANNED.CFG: a symbolic link, which the host does not follow; the "
                  "bans read before are kept (1 address or block)"))
      << messages();
  EXPECT_TRUE(emu::address_banned("127.0.0.2"));
  EXPECT_FALSE(emu::address_banned("127.0.0.3"));
}

// A banned caller who calls again and again is written once a minute on
// the host's clock; another banned address has an entry of its own.
TEST_F(BannedAddresses, TheRefusalIsAuditedAtMostOnceAMinutePerAddress) {
  start_with("127.0.0.0/24\n");
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(let_in("127.0.0.2"));
  EXPECT_FALSE(let_in("127.0.0.3"));
  EXPECT_EQ(entries("Caller refused", "127.0.0.2 over telnet: banned address"), 1u);
  EXPECT_EQ(entries("Caller refused", "127.0.0.3 over telnet: banned address"), 1u);
  emu::advance_seconds(59);
  EXPECT_FALSE(let_in("127.0.0.2"));
  EXPECT_EQ(entries("Caller refused", "127.0.0.2"), 1u) << "within the minute";
  emu::advance_seconds(1);
  EXPECT_FALSE(let_in("127.0.0.2"));
  EXPECT_FALSE(let_in("127.0.0.2"));
  EXPECT_EQ(entries("Caller refused", "127.0.0.2"), 2u) << test::read_file("AUDIT.LOG");
}

// The longest an address can be written (an IPv4-mapped address with every
// zero written out, 45 characters) is read; one character more is named
// and left out, and never overruns the host's copy of it.
TEST_F(BannedAddresses, TheLongestAddressIsReadAndALongerLineNamed) {
  const std::string longest = "0000:0000:0000:0000:0000:ffff:192.168.100.200";
  ASSERT_EQ(longest.size(), 45u);
  const std::string longer = longest + "0";
  start_with(longest + "\n" + longer + "\n" + std::string(300, '1') + "\n");
  EXPECT_TRUE(emu::address_banned("192.168.100.200"));
  const std::string all = messages();
  EXPECT_TRUE(
      has(all, "BANNED.CFG line 2: not an IPv4 or IPv6 address or CIDR block: \"" + longer + "\""))
      << all;
  EXPECT_TRUE(has(all, "BANNED.CFG line 3: not an IPv4")) << all;
  EXPECT_TRUE(has(all, "BANNED.CFG read: 1 address or block banned")) << all;
}

class BanKey : public BannedAddresses {
 protected:
  std::string question_row() { return screen_row(screen_rows - 4); }
  std::unique_ptr<test::TelnetClient> on_line_from(const char* from, const std::string& id) {
    auto c = connect(0, from);
    EXPECT_TRUE(sign_up(*c, id, "pass-" + id));
    return c;
  }
};

// ALT-B, a channel and Y: the caller's address joins BANNED.CFG (the
// sysop's lines kept as they were), the caller is hung up and the ban
// audited; any other key bans nothing.
TEST_F(BanKey, BansTheAddressOfAChannelsCallerAfterAYes) {
  const std::string sysops = "# kept as written\n10.9.9.9   # spam, 1 Jan\n10.8.0.0/16";
  start_with(sysops);  // its last line without a line end
  ::chmod(emu::banned_file, 0640);
  auto tess = on_line_from("127.0.0.2", "Tess");
  auto ivan = on_line_from("127.0.0.3", "Ivan");

  press("ALT-B");
  EXPECT_TRUE(has(question_row(), "Ban the address of which channel's caller")) << question_row();
  type("0\r");
  EXPECT_TRUE(has(question_row(), "Ban 127.0.0.2 of channel 00 (Tess)? Press Y")) << question_row();
  type("n");
  EXPECT_TRUE(has(question_row(), "No address was banned.")) << question_row();
  turns();
  EXPECT_EQ(test::read_file(emu::banned_file), sysops);
  EXPECT_FALSE(tess->closed_by_server());

  press("ALT-B");
  type("0\r");
  type("Y");
  EXPECT_TRUE(has(question_row(), "Banned 127.0.0.2 and hung up channel 00 (Tess)."))
      << question_row();
  ASSERT_TRUE(wait_closed(*tess));
  EXPECT_TRUE(has(tess->text(), "*** The sysop has ended your call. Goodbye! ***"))
      << "hung up as ALT-H does: " << tess->text();
  EXPECT_EQ(test::read_file(emu::banned_file),
            sysops + "\n127.0.0.2  # channel 00 (Tess), banned from the console\n");
  EXPECT_FALSE(test::exists("BANNED.CFG.NEW"));
  struct stat info;
  ASSERT_EQ(::stat(emu::banned_file, &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u) << "the file keeps its mode";
  EXPECT_EQ(entries("Sysop banned an address", "127.0.0.2 of channel 00 (Tess)"), 1u)
      << test::read_file("AUDIT.LOG");
  EXPECT_FALSE(let_in("127.0.0.2"));
  EXPECT_TRUE(emu::address_banned("10.8.1.1")) << "the sysop's lines still apply";
  EXPECT_FALSE(ivan->closed_by_server());

  // Ivan's address banned by hand while he is on: ALT-B hangs him up and
  // writes no second line for it.
  const std::string before = test::read_file(emu::banned_file) + "127.0.0.3\n";
  test::write_file(emu::banned_file, before);
  ASSERT_TRUE(wait_for_ban("127.0.0.3", true));
  EXPECT_FALSE(ivan->closed_by_server());
  press("ALT-B");
  type("1\r");
  type("y");
  EXPECT_TRUE(has(question_row(), "127.0.0.3 was banned already; hung up channel 01 (Ivan)."))
      << question_row();
  ASSERT_TRUE(wait_closed(*ivan));
  EXPECT_EQ(test::read_file(emu::banned_file), before);
}

// Without BANNED.CFG the key makes one, for the owner only; a caller with
// no address (a simulated one) has nothing to ban.
TEST_F(BanKey, MakesTheFileWhenThereIsNoneAndRefusesACallerWithoutAnAddress) {
  emu::watch_banned_addresses();
  auto tess = on_line_from("127.0.0.2", "Tess");
  press("ALT-B");
  type("0\r");
  type("y");
  ASSERT_TRUE(wait_closed(*tess));
  EXPECT_EQ(test::read_file(emu::banned_file),
            "127.0.0.2  # channel 00 (Tess), banned from the console\n");
  struct stat info;
  ASSERT_EQ(::stat(emu::banned_file, &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  const int16_t local = emu::attach_caller();  // a caller the host's own, with no address
  ASSERT_GE(local, 0);
  press("ALT-B");
  char channel[8];
  std::snprintf(channel, sizeof channel, "%X\r", static_cast<unsigned>(channel_words[local]));
  type(channel);
  EXPECT_TRUE(has(question_row(), "has no address to ban.")) << question_row();
}

// On a full disk the ban cannot be written: BANNED.CFG stays as it was, no
// BANNED.CFG.NEW is left, the sysop reads why, and the caller is hung up
// all the same.
TEST_F(BanKey, AFullDiskLeavesTheFileAsItWas) {
  std::string why;
  ASSERT_EQ(mkdir("disk", 0700), 0);
  if (!test::mount_tmpfs(dir + "/disk", 64 * 1024, &why))
    GTEST_SKIP() << "cannot mount a tmpfs here: " << why;
  ASSERT_EQ(::chdir("disk"), 0);  // the host's working directory from here
  const std::string sysops = "# the sysop's\n10.9.9.9\n";
  start_with(sysops);
  auto tess = on_line_from("127.0.0.2", "Tess");
  ASSERT_GT(test::fill_file_system("."), 0u);

  press("ALT-B");
  type("0\r");
  type("y");
  EXPECT_TRUE(has(question_row(),
                  "Not banned: cannot write BANNED.CFG.NEW: " + std::string(std::strerror(ENOSPC))))
      << question_row();
  ASSERT_TRUE(wait_closed(*tess));
  EXPECT_EQ(test::read_file(emu::banned_file), sysops);
  EXPECT_FALSE(test::exists("BANNED.CFG.NEW"));
  EXPECT_FALSE(emu::address_banned("127.0.0.2"));
  EXPECT_TRUE(has(messages(), "cannot write BANNED.CFG.NEW")) << messages();
  emu::stop_watching_banned_addresses();
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  test::unmount(dir + "/disk");
}

struct not_a_file_case {
  const char* name;
  int (*put_in_place)();  // makes BANNED.CFG something the host cannot read
  const char* why;
  const char* caller;  // who is on when ALT-B is pressed
};

// A link (pointing at a list of the sysop's) or a directory where
// BANNED.CFG should be: the bans read before stay, ALT-B writes nothing
// through it or over it and says why, and the caller is hung up all the
// same.
TEST_F(BanKey, ALinkOrDirectoryInPlaceOfTheFileKeepsTheBansAndIsNotWrittenThrough) {
  const not_a_file_case cases[] = {
      {"a symbolic link", [] { return ::symlink("elsewhere.cfg", emu::banned_file); },
       "a symbolic link, which the host does not follow", "Tess"},
      {"a directory", [] { return ::mkdir(emu::banned_file, 0700); }, "not a regular file", "Ivan"},
  };
  const std::string elsewhere = "# another list, not the host's\n10.7.7.7\n";
  test::write_file("elsewhere.cfg", elsewhere);
  for (const not_a_file_case& c : cases) {
    SCOPED_TRACE(c.name);
    start_with("127.0.0.9\n");
    ASSERT_TRUE(emu::address_banned("127.0.0.9"));
    ASSERT_EQ(::unlink(emu::banned_file), 0);
    ASSERT_EQ(c.put_in_place(), 0);
    emu::read_banned_addresses_again();
    EXPECT_TRUE(has(messages(), std::string("BANNED.CFG: ") + c.why +
                                    "; the bans read before are kept (1 address or block)"))
        << messages();
    EXPECT_TRUE(emu::address_banned("127.0.0.9"));
    EXPECT_FALSE(emu::address_banned("10.7.7.7"));

    auto caller = on_line_from("127.0.0.2", c.caller);
    press("ALT-B");
    type("0\r");
    type("y");
    EXPECT_TRUE(has(question_row(), std::string("Not banned: BANNED.CFG: ") + c.why))
        << question_row();
    ASSERT_TRUE(wait_closed(*caller));
    EXPECT_FALSE(emu::address_banned("127.0.0.2"));
    EXPECT_EQ(test::read_file("elsewhere.cfg"), elsewhere);
    EXPECT_FALSE(test::exists("BANNED.CFG.NEW"));
    struct stat info;
    ASSERT_EQ(::lstat(emu::banned_file, &info), 0);
    EXPECT_FALSE(S_ISREG(info.st_mode)) << "left in place as it was";

    ASSERT_EQ(::remove(emu::banned_file), 0);
    emu::stop_watching_banned_addresses();
    emu::advance_seconds(5);  // the channel free for the next round's caller
  }
}

// The open descriptors of this process.
size_t open_descriptors() {
  size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n;
}

// A watch stopped gives back what it held, with the file there or not
// (past the one descriptor libuv keeps for the loop's file watches, made at
// the first).
TEST_F(BannedAddresses, AStoppedWatchLeavesNoDescriptorBehind) {
  size_t after_first = 0;
  for (int i = 0; i < 6; ++i) {
    if (i % 2 == 1) test::write_file(emu::banned_file, "127.0.0.2\n");
    emu::watch_banned_addresses();
    EXPECT_EQ(emu::address_banned("127.0.0.2"), i % 2 == 1);
    emu::stop_watching_banned_addresses();
    ::unlink(emu::banned_file);
    if (i == 1) after_first = open_descriptors();
  }
  EXPECT_EQ(open_descriptors(), after_first);
}

}  // namespace
