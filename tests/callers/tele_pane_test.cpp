// Telnet callers in the teleconference: lines reach the others on the same
// channel only, and the console's channel pane shows each class and each
// teleconference detail live. The password stays off the console and files.
#include <filesystem>

#include "emulator/tele_control.h"
#include "host/galetl.h"
#include "tests/callers/callers_fixture.h"

namespace {

class TelePane : public test::CallersFixture {
 protected:
  int channels() const override { return 12; }
  // Two-column entry of a user number (left column, first page).
  std::string entry(int user) {
    emu::refresh_console();
    const uint8_t* cells = emu::active_screen_cells();
    std::string s;
    for (int c = 1; c <= 39; ++c)
      s += static_cast<char>(cells[(3 + user) * screen_row_bytes + c * cell_bytes]);
    return s;
  }
  std::string screen_text() {
    emu::refresh_console();
    const uint8_t* cells = emu::active_screen_cells();
    std::string s;
    for (int i = 0; i < screen_bytes; i += cell_bytes) s += static_cast<char>(cells[i]);
    return s;
  }
};

TEST_F(TelePane, ChatLinesReachEveryoneOnTheChannelAndNobodyElse) {
  auto ann = in_teleconference("Ann"), bob = in_teleconference("Bob"), cy = in_teleconference("Cy");
  ASSERT_TRUE(answer(*cy, "", "/join Lounge"));
  ASSERT_TRUE(wait_for(*cy, "You are in channel Lounge"));
  bob->clear_text();
  cy->clear_text();
  ann->send_line("hello from the main channel");
  ASSERT_TRUE(wait_for(*bob, "Ann: hello from the main channel\r\n"));
  turns(200);
  cy->read_available();
  EXPECT_EQ(cy->text().find("hello from"), std::string::npos);
  ann->clear_text();
  bob->send_line("/who");
  ASSERT_TRUE(wait_for(*bob, "Ann"));
  EXPECT_EQ(ann->text().find("/who"), std::string::npos) << "commands are not chat";
  // Back to the first channel by its name, in any case.
  ASSERT_TRUE(answer(*cy, "", "/join main"));
  ASSERT_TRUE(wait_for(*cy, "You are in channel Main"));
  EXPECT_EQ(cy->text().find("A channel name has"), std::string::npos) << cy->text();
  cy->send_line("back again");
  EXPECT_TRUE(wait_for(*ann, "Cy: back again\r\n")) << ann->text();
}

TEST_F(TelePane, NamesNobodyIsOnAnyMoreMakeRoomForNewChannels) {
  // Every record named, as after a long day of callers making up channels.
  for (int c = 4; c < tele_channel_records; ++c)
    ASSERT_TRUE(emu::set_tele_channel_name(c, "Old " + std::to_string(c)));
  auto dee = in_teleconference("Dee"), eli = in_teleconference("Eli");
  ASSERT_TRUE(answer(*dee, "", "/join Old 4"));
  ASSERT_TRUE(wait_for(*dee, "You are in channel Old 4"));
  ASSERT_TRUE(answer(*eli, "", "/join Fresh"));
  ASSERT_TRUE(wait_for(*eli, "You are in channel Fresh. Nobody else is here."));
  auto name = [](int channel) {
    return std::string(reinterpret_cast<const char*>(tele_channels) + channel * tele_channel_bytes);
  };
  EXPECT_EQ(name(5), "Fresh") << "the first record nobody is on";
  EXPECT_EQ(name(4), "Old 4") << "a channel someone is on stays";
  EXPECT_EQ(name(0), "Main") << "so do the standing channels";
  EXPECT_EQ(name(6), "Old 6");
}

TEST_F(TelePane, ShowsEachClassAndEachTeleconferenceDetail) {
  emu::press_key(key_alt_v);    // ALT-V
  auto logging_on = connect();  // user 0
  ASSERT_TRUE(wait_for(*logging_on, "User-ID"));
  auto signing_up = connect();  // user 1
  ASSERT_TRUE(answer(*signing_up, "User-ID (or NEW): ", "NEW"));
  ASSERT_TRUE(wait_for(*signing_up, "Choose a user-ID"));
  auto menu = connect();  // user 2
  ASSERT_TRUE(sign_up(*menu, "Ann", "pass-Ann"));
  auto main = in_teleconference("Bob");    // user 3
  auto linking = in_teleconference("Cy");  // user 4
  ASSERT_TRUE(answer(*linking, "", "/join"));
  ASSERT_TRUE(wait_for(*linking, "Link to which channel? "));
  auto editing = in_teleconference("Dee");  // user 5
  ASSERT_TRUE(answer(*editing, "", "/profile"));
  ASSERT_TRUE(wait_for(*editing, "Your profile line: "));
  auto forum = in_teleconference("Eli");  // user 6
  ASSERT_TRUE(answer(*forum, "", "/forum 1"));
  ASSERT_TRUE(wait_for(*forum, "You are in forum channel General"));
  auto waiting = in_teleconference("Flo");  // user 7
  ASSERT_TRUE(answer(*waiting, "", "/private Ann"));
  ASSERT_TRUE(wait_for(*waiting, "You are in Ann's private room"));
  auto host = in_teleconference("Gil");  // user 8
  ASSERT_TRUE(answer(*host, "", "/accept"));
  ASSERT_TRUE(wait_for(*host, "You are in Gil's private room"));
  auto guest = in_teleconference("Hy");  // user 9
  ASSERT_TRUE(answer(*guest, "", "/private gil"));
  ASSERT_TRUE(wait_for(*guest, "Here: Gil"));
  turns();

  EXPECT_EQ(entry(0), "  1 Logging On ----------------------- ");
  EXPECT_EQ(entry(1), "  2 New Signup ----------------------- ");
  EXPECT_EQ(entry(2), "  3 Ann        Main Menu               ");
  EXPECT_EQ(entry(3), "  4 Bob        Tele (ch: Main)         ");
  EXPECT_EQ(entry(4), "  5 Cy         Tele (Linking)          ");
  EXPECT_EQ(entry(5), "  6 Dee        Tele (Editing)          ");
  EXPECT_EQ(entry(6), "  7 Eli        Tele (ch: General)      ");
  EXPECT_EQ(entry(7), "  8 Flo        Tele (ch: Ann's)        ");
  EXPECT_EQ(entry(8), "  9 Gil        Tele (Chatting)         ");
  EXPECT_EQ(entry(9), " 10 Hy         Tele (Chatting)         ");
  EXPECT_EQ(entry(10), " 11 ---------- ----------------------- ");

  // The guest leaves: the host is alone in the room again.
  guest->close();
  ASSERT_TRUE(test::run_until(test::host_turn, {},
                              [] { return user_table[9].class_word == class_vacant; }));
  EXPECT_EQ(entry(8), "  9 Gil        Tele (ch: Gil's)        ");
  EXPECT_EQ(entry(9), " 10 ---------- ----------------------- ");
}

TEST_F(TelePane, AMarkerTypedInAPrivateChatIsAnInputLineNotAPasswordEvent) {
  auto ann = in_teleconference("Ann"), bob = in_teleconference("Bob");
  ASSERT_TRUE(answer(*ann, "", "/accept"));
  ASSERT_TRUE(answer(*bob, "", "/private Ann"));
  ASSERT_TRUE(wait_for(*bob, "Here: Ann"));
  ASSERT_EQ(int16_t{user_table[0].substate}, 2);
  ann->send_line("<password>");
  ASSERT_TRUE(wait_for(*bob, "Ann: <password>"));
  // A channel shown on the console meanwhile (a new caller) shows no marker.
  auto cy = connect();
  ASSERT_TRUE(wait_for(*cy, "User-ID"));
  turns();
  // Ann signed up (no marker there), so the log's one line with her and
  // "<password>" is the input line; a password event would add a second.
  EXPECT_EQ(logged_lines([](const std::string& l) {
              // Both parts must be on the same line: the name alone would also match other lines
              // about Ann, and the marker alone would match other callers' lines.
              return l.find("Ann") != std::string::npos &&
                     l.find("|   3 | <password>") != std::string::npos;
            }),
            1u);
  size_t processed = 0;
  for (const auto& p : emu::processed_lines())
    if (p.text == "<password>") ++processed;
  EXPECT_EQ(processed, 1u) << "it went to _PACCIT as an ordinary line";
}

TEST_F(TelePane, ThePasswordIsInNoFileAndNotOnTheConsole) {
  const std::string password = std::string("Quartz-") + "Heron-" + "8815";
  emu::press_key(key_alt_v);
  auto c = connect();
  ASSERT_TRUE(sign_up(*c, "Ivy", password));
  ASSERT_TRUE(answer(*c, "Your choice: ", "G"));
  ASSERT_TRUE(wait_closed(*c));
  auto again = connect();
  ASSERT_TRUE(log_on(*again, "Ivy", password));
  turns();
  EXPECT_NE(screen_text().find("<password>"), std::string::npos) << "the marker is shown";
  EXPECT_EQ(screen_text().find(password), std::string::npos);
  EXPECT_EQ(again->raw().find(password), std::string::npos) << "never echoed";
  for (const auto& file : std::filesystem::recursive_directory_iterator(dir)) {
    if (!file.is_regular_file()) continue;
    EXPECT_EQ(test::read_file(file.path().string()).find(password), std::string::npos)
        << file.path();
  }
  EXPECT_NE(test::read_file("QD_VN.LOG").find("Ivy"), std::string::npos);
}

}  // namespace
