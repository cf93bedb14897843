// The plain build: no teleconference detail, whatever the option and the
// teleconference's name say, and the configuration screen's NO.
#include <gtest/gtest.h>

#include "common/monitor_state.h"
#include "emulator/tele_control.h"
#include "tests/support/window_fixture.h"
#include "window/channel_views.h"

namespace {

class PlainViewsTest : public test::WindowFixture {};

TEST_F(PlainViewsTest, ATeleconferenceUserShowsTheModuleDescription) {
  copy_text(teleconference_name, "Teleconference", sizeof teleconference_name);
  monitor_settings.alternate_tc = 1;
  emu::user_setup u;
  u.state = 2;
  u.substate = 2;
  u.user_id = "Sysop";
  emu::set_user(0, u);
  emu::set_tele_channel(0, 10000);
  draw_two_column_view(0);
  EXPECT_EQ(test::row_text(channel_buffer, 3, 1, 39), "  1 Sysop      Teleconference          ");
}

TEST_F(PlainViewsTest, ConfigurationShowsAlternateTcNo) {
  bring_up();
  monitor_key('C');
  EXPECT_EQ(test::row_text(screen(), 16, 14, 33), "Alternate TC:    NO ");
}

}  // namespace
