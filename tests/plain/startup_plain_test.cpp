// The plain build never reads option 4 nor looks for the teleconference.
#include <cstdio>

#include "common/monitor_state.h"
#include "lifecycle/qd_vn.h"
#include "tests/support/fixture.h"

namespace {

class PlainStartup : public test::HostFixture {};

TEST_F(PlainStartup, NeverLooksForTheTeleconference) {
  ASSERT_EQ(std::remove("GALETL.MDF"), 0);
  _INIT__MON();
  EXPECT_EQ(monitor_settings.alternate_tc, 0);
  EXPECT_STREQ(teleconference_name, "");
  EXPECT_EQ(test::read_file("QD_LOG.LOG").find("No Teleconference"), std::string::npos);
  EXPECT_EQ(monitor_settings.version_audit, 1);
}

}  // namespace
