// What vantor-log lists as log-ons, from the log the real module wrote while
// telnet callers logged on, failed, were refused, and typed the markers'
// texts themselves: only the host's own password checks count.
#include <nlohmann/json.hpp>

#include "tests/callers/callers_fixture.h"
#include "tests/log/log_tool.h"

namespace {

class LogOnRecord : public test::CallersFixture {
 protected:
  // user, channel and data of each entry vantor-log gives for `arguments`.
  std::vector<std::string> listed(const std::string& arguments) {
    const auto r = test::run_log_tool("--dir . --json " + arguments);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> entries;
    for (const std::string& line : test::lines_of(r.out)) {
      const auto entry = nlohmann::json::parse(line);
      entries.push_back(entry["user"].get<std::string>() + " " +
                        entry["channel"].get<std::string>() + " " +
                        entry["data"].get<std::string>());
    }
    return entries;
  }
};

TEST_F(LogOnRecord, OnlyTheHostsPasswordChecksAreLogOns) {
  ASSERT_TRUE(emu::add_account("Bob Test", "bob-password"));
  ASSERT_TRUE(emu::add_account("Carol", "carol-password"));
  // Bob logs on and, in the teleconference, types his user-ID and then the
  // markers' texts.
  auto bob = connect();
  ASSERT_TRUE(log_on(*bob, "bob test", "bob-password"));
  ASSERT_TRUE(answer(*bob, "Your choice: ", "T"));
  ASSERT_TRUE(wait_for(*bob, "You are in channel Main"));
  for (const char* line : {"Bob Test", "<password>", "<invalid password>"})
    ASSERT_TRUE(bob->send_line(line));
  // A caller types a marker's text as the user-ID, then a wrong password.
  auto forger = connect();
  ASSERT_TRUE(answer(*forger, "User-ID (or NEW): ", "<password>"));
  ASSERT_TRUE(answer(*forger, "Password: ", "guess"));
  ASSERT_TRUE(wait_for(*forger, "Invalid password."));
  // Bob's password on a second channel is refused; then a wrong password
  // and the right one for Carol, and a marker's text at a sign-up prompt.
  auto carol = connect();
  ASSERT_TRUE(answer(*carol, "User-ID (or NEW): ", "Bob Test"));
  ASSERT_TRUE(answer(*carol, "Password: ", "bob-password"));
  ASSERT_TRUE(answer(*carol, "User-ID (or NEW): ", "carol"));
  ASSERT_TRUE(answer(*carol, "Password: ", "wrong"));
  ASSERT_TRUE(answer(*carol, "Password: ", "carol-password"));
  ASSERT_TRUE(wait_for(*carol, "Your choice: "));
  auto signing_up = connect();
  ASSERT_TRUE(answer(*signing_up, "User-ID (or NEW): ", "NEW"));
  ASSERT_TRUE(answer(*signing_up, "Choose a user-ID", "<password>"));
  ASSERT_TRUE(wait_for(*signing_up, "Choose a user-ID: "));
  // Bob leaves; a caller on his channel logs on anew.
  ASSERT_TRUE(bob->send_line("/x"));
  ASSERT_TRUE(answer(*bob, "Your choice: ", "G"));
  ASSERT_TRUE(wait_closed(*bob));
  turns();
  auto again = connect();
  ASSERT_TRUE(log_on(*again, "Bob Test", "bob-password"));
  turns();

  EXPECT_EQ(listed("--logons"), (std::vector<std::string>{
                                    "Bob Test 00 <password>",
                                    "<password> 01 <invalid password>",
                                    "Bob Test 02 <invalid password>",
                                    "carol 02 <invalid password>",
                                    "Carol 02 <password>",
                                    "Bob Test 00 <password>",
                                }))
      << test::read_file("QD_VN.LOG");
  EXPECT_EQ(listed("--status input --grep '^<'"),
            (std::vector<std::string>{"Bob Test 00 <password>", "Bob Test 00 <invalid password>",
                                      "<password> 01 <password>", " 03 <password>"}));
  // The last entries, kept aside until the end, keep their kind.
  const auto last = test::run_log_tool("--dir . --json --channel 0 --grep '^<invalid' -n 1");
  EXPECT_EQ(nlohmann::json::parse(last.out)["kind"], "input") << last.out << last.err;
}

}  // namespace
