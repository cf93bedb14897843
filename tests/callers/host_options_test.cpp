// bbs-host's caller limits as the sysop sets them on its command line: the
// option itself reaches the running host's telnet line.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "emulator/link/caller_link.h"
#include "tests/support/host_process_fixture.h"
#include "tests/support/telnet_client.h"

namespace {

struct address_limit {
  const char* name;
  std::string given;  // the option's value
  int admitted;       // callers from one address that reach the prompt
};

class LogOnsPerAddressOption : public test::HostProcessFixture,
                               public ::testing::WithParamInterface<address_limit> {
 protected:
  // Reads the client (the host runs in its own process) until `done`.
  static bool wait(test::CallerClient& c, const std::function<bool()>& done) {
    return test::run_until([] {}, {&c}, done);
  }
};

TEST_P(LogOnsPerAddressOption, AdmitsThatManyFromOneAddressAndRefusesTheNext) {
  host = loopback::start_host("test_callers", bbs,
                              {"--exit-after", "120", "--logons-per-address", GetParam().given});
  ASSERT_NE(host.port, 0) << test::read_file(bbs + "/host.err");
  std::vector<std::unique_ptr<test::TelnetClient>> callers;
  for (int i = 0; i < GetParam().admitted; ++i) {
    callers.push_back(std::make_unique<test::TelnetClient>(host.port, 0, "127.0.0.2"));
    auto& c = *callers.back();
    ASSERT_TRUE(wait(c, [&] { return c.text().find("User-ID (or NEW): ") != std::string::npos; }))
        << "caller " << i + 1 << ": " << c.text();
  }
  test::TelnetClient refused(host.port, 0, "127.0.0.2");
  ASSERT_TRUE(wait(refused, [&] { return refused.closed_by_server(); })) << refused.text();
  EXPECT_EQ(refused.text(), std::string(emu::crowd_message) + "\r\n");
  test::TelnetClient elsewhere(host.port, 0, "127.0.0.3");
  EXPECT_TRUE(wait(elsewhere, [&] {
    return elsewhere.text().find("User-ID (or NEW): ") != std::string::npos;
  })) << "another address is not held back";
}

INSTANTIATE_TEST_SUITE_P(Limits, LogOnsPerAddressOption,
                         ::testing::Values(address_limit{"One", "1", 1},
                                           address_limit{"Two", "2", 2},
                                           address_limit{"Six", "6", 6}),
                         [](const auto& info) { return std::string(info.param.name); });

// 0 lifts the limit: more callers from one address than the default admits.
TEST_F(LogOnsPerAddressOption, ZeroLiftsTheLimit) {
  host = loopback::start_host("test_callers", bbs,
                              {"--exit-after", "120", "--logons-per-address", "0"});
  ASSERT_NE(host.port, 0) << test::read_file(bbs + "/host.err");
  std::vector<std::unique_ptr<test::TelnetClient>> callers;
  for (int i = 0; i <= emu::default_log_ons_per_address; ++i) {
    callers.push_back(std::make_unique<test::TelnetClient>(host.port, 0, "127.0.0.2"));
    auto& c = *callers.back();
    ASSERT_TRUE(wait(c, [&] { return c.text().find("User-ID (or NEW): ") != std::string::npos; }))
        << "caller " << i + 1 << ": " << c.text();
  }
}

}  // namespace
