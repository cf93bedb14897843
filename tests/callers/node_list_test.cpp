// The node list through real telnet callers on loopback: each channel in use
// with its user-ID (or none while logging on), activity, transport, address
// and times on the host's clock; a channel that is given back leaves it.
#include "emulator/node_list.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "emulator/serial_control.h"
#include "tests/callers/callers_fixture.h"

namespace {

class NodeList : public test::CallersFixture {};

TEST_F(NodeList, EachChannelInUseWithItsCallersOriginAndTimes) {
  const int64_t start = emu::clock_ms();
  auto tess = connect(0, "127.0.0.2");
  ASSERT_TRUE(sign_up(*tess, "Tess", "pass-Tess"));
  emu::advance_seconds(30);
  auto caller = connect(0, "127.0.0.3");
  ASSERT_TRUE(wait_for(*caller, "User-ID (or NEW): "));
  const int16_t local = emu::attach_caller();
  ASSERT_GE(local, 0);
  emu::advance_seconds(15);

  const std::vector<emu::node> nodes = emu::node_list();
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].channel, 0);
  EXPECT_FALSE(nodes[0].logging_on);
  EXPECT_EQ(nodes[0].user_id, "Tess");
  EXPECT_EQ(nodes[0].where, "Main Menu");
  EXPECT_EQ(nodes[0].transport, "telnet");
  EXPECT_EQ(nodes[0].address, "127.0.0.2");
  EXPECT_GE(nodes[0].since_ms, start);
  EXPECT_EQ(emu::clock_ms() - nodes[0].last_input_ms, 45'000) << "idle since the sign-up";

  EXPECT_EQ(nodes[1].channel, 1);
  EXPECT_TRUE(nodes[1].logging_on);
  EXPECT_EQ(nodes[1].user_id, "");
  EXPECT_EQ(nodes[1].where, "Logging on");
  EXPECT_EQ(nodes[1].transport, "telnet");
  EXPECT_EQ(nodes[1].address, "127.0.0.3");
  EXPECT_EQ(emu::clock_ms() - nodes[1].since_ms, 15'000);

  EXPECT_EQ(nodes[2].user_number, local);
  EXPECT_EQ(nodes[2].transport, "local");
  EXPECT_EQ(nodes[2].address, "");

  // A line resets the idle time; a call that ends leaves the list, and the
  // next caller on that channel does not inherit the address.
  tess->send_line("W");
  ASSERT_TRUE(wait_for(*tess, "Who is on"));
  EXPECT_EQ(emu::node_list()[0].last_input_ms, emu::clock_ms());
  caller->close();
  ASSERT_TRUE(test::run_until(test::host_turn, {}, [&] { return emu::node_list().size() == 2; }));
  const int16_t reused = emu::attach_caller(true);
  const std::vector<emu::node> after = emu::node_list();
  const auto again = std::find_if(after.begin(), after.end(),
                                  [&](const emu::node& n) { return n.user_number == reused; });
  ASSERT_NE(again, after.end());
  EXPECT_EQ(again->channel, 1);
  EXPECT_EQ(again->transport, "simulated");
  EXPECT_EQ(again->address, "");
}

}  // namespace
