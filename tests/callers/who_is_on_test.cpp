// Who is on, on the main screen of an 80x25 and of a 132x50 console: a
// telnet and an SSH caller on loopback with their transport, address, time
// on line and idle time on the host's clock; the larger console shows the
// arrival's clock, whole user-IDs and more callers and audit entries.
#include <gtest/gtest.h>

#include <string>

#include "emulator/caller_audit.h"
#include "emulator/console_control.h"
#include "emulator/ssh/ssh_server.h"
#include "tests/callers/ssh_callers_fixture.h"
#include "tests/support/ssh_client.h"

namespace {

class WhoIsOn : public test::SshCallersFixture {
 protected:
  int channels() const override { return 24; }

  int row_of(const std::string& text) {
    for (int r = 0; r < emu::console_size_now().rows; ++r)
      if (screen_row(r).find(text) != std::string::npos) return r;
    return -1;
  }
  std::string row_with(const std::string& text) {
    const int r = row_of(text);
    return r < 0 ? "" : screen_row(r);
  }
};

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(WhoIsOn, TransportAddressAndTimesOnEitherSizeOfConsole) {
  const std::string long_id = "Theodora Featherstonehaugh";  // 26 letters
  auto tess = connect(0, "127.0.0.2");
  ASSERT_TRUE(sign_up(*tess, long_id, "pass-Theo"));
  const int64_t tess_came = emu::clock_ms();
  emu::advance_seconds(125);
  test::SshClient ivan(emu::ssh_port(), dir + "/SSHHOST.PUB", {}, dir + "/bridge.err");
  ASSERT_TRUE(ivan.started());
  ASSERT_TRUE(sign_up(ivan, "Ivan", "pass-Ivan"));
  emu::advance_seconds(65);
  ASSERT_TRUE(answer(ivan, "Your choice: ", "W"));
  ASSERT_TRUE(wait_for(ivan, "Press Enter"));
  emu::advance_seconds(7);
  turns();
  for (int16_t u = 2; u < 16; ++u)
    emu::set_user(u, {.user_id = "Extra " + std::to_string(u), .channel = uint16_t(u)});

  const struct {
    emu::console_size size;
    const char* tess_shown;  // the user-ID as the column has room for it
    bool came_shown;
    int caller_rows;
    const char* paging;
    int messages_heading;
  } consoles[] = {{{80, 25}, "Theodora Feathe ", false, 7, "Callers 1-7 of 16", 15},
                  {{132, 50}, long_id.c_str(), true, 15, "Callers 1-15 of 16", 31}};
  for (const auto& console : consoles) {
    SCOPED_TRACE(std::to_string(console.size.columns) + "x" + std::to_string(console.size.rows));
    emu::set_console_size(console.size.columns, console.size.rows);
    const std::string tess_row = row_with("Theodora");
    const std::string ivan_row = row_with("Ivan ");
    EXPECT_TRUE(has(tess_row, std::string("00  ") + console.tess_shown)) << screen();
    EXPECT_TRUE(has(tess_row, " telnet ")) << tess_row;
    EXPECT_TRUE(has(tess_row, " 127.0.0.2 ")) << tess_row;
    EXPECT_TRUE(has(tess_row, "    3:17     3:17")) << "on line, idle: " << tess_row;
    EXPECT_TRUE(has(ivan_row, "01  Ivan ")) << screen();
    EXPECT_TRUE(has(ivan_row, "Who is on")) << ivan_row;
    EXPECT_TRUE(has(ivan_row, " SSH ")) << ivan_row;
    EXPECT_TRUE(has(ivan_row, " 127.0.0.1 ")) << ivan_row;
    EXPECT_TRUE(has(ivan_row, "    1:12     0:07")) << "on line, idle: " << ivan_row;
    EXPECT_EQ(has(tess_row, test::clock_shown(tess_came - emu::clock_ms())), console.came_shown)
        << tess_row;
    EXPECT_EQ(has(screen_row(2), "Came"), console.came_shown) << screen_row(2);
    // Callers fill the rows the console has for them, then the audit
    // entries and the messages theirs.
    EXPECT_TRUE(has(screen_row(3 + console.caller_rows), console.paging)) << screen();
    const std::string paging_row = screen_row(3 + console.caller_rows);
    EXPECT_EQ(paging_row.substr(paging_row.size() - 10), "PgUp PgDn ")
        << "the note keeps the right margin: " << paging_row;
    EXPECT_TRUE(has(screen_row(3 + console.caller_rows), "Latest audit-trail entries:"))
        << screen();
    EXPECT_EQ(row_of("Messages of this run"), console.messages_heading) << screen();
  }
}

// An address longer than its column keeps its end, where addresses differ,
// after a "<"; a wide console shows it whole.
TEST_F(WhoIsOn, AnAddressTooLongForItsColumnShowsItsEnd) {
  const int16_t user = emu::attach_caller();
  ASSERT_GE(user, 0);
  const std::string address = "2001:db8:85a3:1:2:8a2e:370:7334";  // 31 characters
  emu::note_caller(user, "SSH", address);
  EXPECT_TRUE(has(row_with(" SSH "), " SSH       <:8a2e:370:7334 ")) << screen();
  emu::set_console_size(132, 50);
  EXPECT_TRUE(has(row_with(" SSH "), " SSH       " + address + " ")) << screen();
}

// A console wide enough gives the longest user-ID a sign-up takes (29
// letters) and the longest IPv6 address (39 characters) their whole room,
// each followed by the one blank that parts the columns.
TEST_F(WhoIsOn, AWideConsoleShowsTheLongestUserIdAndAddressWhole) {
  const std::string longest_id = "Bartholomew Fitzgerald Quince";  // 29 letters and blanks
  ASSERT_EQ(longest_id.size(), 29u);
  auto bart = connect(0, "127.0.0.2");
  ASSERT_TRUE(sign_up(*bart, longest_id, "pass-Bart"));
  const int16_t user = emu::attach_caller();
  ASSERT_GE(user, 0);
  const std::string longest_address = "2001:0db8:85a3:0000:0000:8a2e:0370:7334";
  ASSERT_EQ(longest_address.size(), 39u);
  emu::note_caller(user, "SSH", longest_address);
  emu::set_console_size(132, 50);
  const std::string bart_row = row_with("Bartholomew");
  const size_t id_at = bart_row.find("00  " + longest_id + " ");
  ASSERT_NE(id_at, std::string::npos) << screen();
  EXPECT_NE(bart_row[id_at + 4 + longest_id.size() + 1], ' ')
      << "the activity follows one blank after the user-ID: " << bart_row;
  EXPECT_TRUE(has(row_with(" SSH "), " SSH       " + longest_address + " ")) << screen();
}

// At every width a console may have, who is on fits it: the idle time's
// column stays whole at the right, and the arrival's clock comes only with
// the room for it.
TEST_F(WhoIsOn, TheColumnsFitEveryWidthOfConsole) {
  auto tess = connect(0, "127.0.0.2");
  ASSERT_TRUE(sign_up(*tess, "Tess", "pass-Tess"));
  for (int columns = 80; columns <= 255; ++columns) {
    SCOPED_TRACE(columns);
    emu::set_console_size(columns, 25);
    const std::string header = screen_row(2);
    ASSERT_EQ(header.size(), size_t(columns));
    const size_t idle = header.rfind(" Idle");
    ASSERT_NE(idle, std::string::npos) << header;
    EXPECT_EQ(header.find_first_not_of(' ', idle + 5), std::string::npos) << header;
    EXPECT_LT(idle + 5, size_t(columns)) << "a blank at the right edge: " << header;
    const std::string tess_row = row_with("Tess");
    EXPECT_EQ(tess_row.rfind("0:00"), idle + 1) << "the idle time under its heading:\n"
                                                << header << "\n"
                                                << tess_row;
  }
}

}  // namespace
