// Each serial status from its real cause on a telnet line, as the module's
// status hook logs it, and a caller vanishing in the middle of a line.
#include "tests/callers/callers_fixture.h"

namespace {

class LineStatus : public test::CallersFixture {};

TEST_F(LineStatus, CtrlOAndCtrlXAbortOutput) {
  auto c = on_line("Gus");
  c->send("\x0f");
  ASSERT_TRUE(test::run_until(test::host_turn, {c.get()},
                              [&] { return logged(status_output_aborted) == 1; }));
  c->send("\x18");
  ASSERT_TRUE(test::run_until(test::host_turn, {c.get()},
                              [&] { return logged(status_output_aborted) == 2; }));
  EXPECT_NE(test::read_file("QD_VN.LOG").find("Gus"), std::string::npos);
}

TEST_F(LineStatus, ClosingOrResettingTheConnectionIsLostCarrier) {
  auto a = on_line("Hal");
  auto b = on_line("Ida");
  a->close();
  ASSERT_TRUE(
      test::run_until(test::host_turn, {}, [&] { return logged(status_lost_carrier) == 1; }));
  b->reset();
  ASSERT_TRUE(
      test::run_until(test::host_turn, {}, [&] { return logged(status_lost_carrier) == 2; }));
  turns();
  EXPECT_EQ(int16_t{user_table[0].class_word}, class_vacant);
  EXPECT_EQ(int16_t{user_table[1].class_word}, class_vacant);
  EXPECT_EQ(emu::telnet_connections(), 0u);
}

TEST_F(LineStatus, ALineLongerThanTheInputBufferIsCutAndReported) {
  auto c = on_line("Jan");
  ASSERT_TRUE(answer(*c, "Your choice: ", "T"));
  ASSERT_TRUE(wait_for(*c, "You are in channel Main"));
  c->send_line(std::string(300, 'k'));
  ASSERT_TRUE(test::run_until(test::host_turn, {c.get()}, [&] {
    return !emu::processed_lines().empty() && emu::processed_lines().back().text[0] == 'k';
  }));
  EXPECT_EQ(logged(status_input_overflow), 1u);
  EXPECT_EQ(emu::processed_lines().back().text, std::string(255, 'k'));
  // Backspace and DEL rub out; CR NUL, LF and CR LF end lines.
  c->send(std::string("abX\bc\x7f", 6) + "d\r" + std::string(1, '\0') + "two\nthree\r\n");
  ASSERT_TRUE(test::run_until(test::host_turn, {c.get()},
                              [&] { return emu::processed_lines().back().text == "three"; }));
  const auto& lines = emu::processed_lines();
  EXPECT_EQ(lines[lines.size() - 3].text, "abd");
  EXPECT_EQ(lines[lines.size() - 2].text, "two");
}

// Letters, rub-outs and line ends in one packet: echoed exactly as if each
// byte had come alone, and a line typed while the one before still waits is
// echoed only when the host takes it.
TEST_F(LineStatus, APacketOfTypingIsEchoedAsItsBytesOneByOne) {
  auto c = on_line("Kai");
  ASSERT_TRUE(answer(*c, "Your choice: ", "T"));
  ASSERT_TRUE(wait_for(*c, "You are in channel Main"));
  c->clear_text();
  c->send(std::string("abX\bc\x7f", 6) + "d\r\nef\x01g\r\n");
  ASSERT_TRUE(test::run_until(test::host_turn, {c.get()},
                              [&] { return emu::processed_lines().back().text == "efg"; }));
  EXPECT_EQ(emu::processed_lines()[emu::processed_lines().size() - 2].text, "abd");
  ASSERT_TRUE(wait_for(*c, "efg\r\n"));
  EXPECT_EQ(c->text().substr(0, c->text().find("efg\r\n") + 5),
            "abX\b \bc\b \bd\r\n(Nobody else is here to read that.)\r\nefg\r\n");
}

TEST_F(LineStatus, APasteOfManyLinesInOnePacketReachesTheLogWholeAndInOrder) {
  auto c = in_teleconference("Nell");
  std::vector<std::string> sent;
  ASSERT_TRUE(c->send(numbered_paste("pasted line ", 50, &sent)));
  ASSERT_TRUE(test::run_until(test::host_turn, {c.get()},
                              [&] { return logged_in_order("pasted line ").size() == 50; }));
  EXPECT_EQ(logged_in_order("pasted line "), sent);
  EXPECT_EQ(logged(status_input_overflow), 0u) << "nothing dropped for want of room";
}

TEST_F(LineStatus, AnOverlongLineInAPasteIsReportedOnceAndTheRestArrives) {
  auto c = in_teleconference("Olav");
  std::string paste;
  for (int i = 1; i <= 12; ++i) paste += "before " + std::to_string(i) + "\r\n";
  paste += std::string(600, 'q') + "\r\n";
  for (int i = 1; i <= 12; ++i) paste += "after " + std::to_string(i) + "\r\n";
  ASSERT_TRUE(c->send(paste));
  ASSERT_TRUE(test::run_until(test::host_turn, {c.get()},
                              [&] { return logged_in_order("after ").size() == 12; }));
  EXPECT_EQ(logged_in_order("before ").size(), 12u);
  EXPECT_EQ(logged(status_input_overflow), 1u);
  EXPECT_EQ(logged_data(std::string(255, 'q')), 1u) << "cut at the limit";
}

TEST_F(LineStatus, EveryAbortInAFloodOfThemIsReported) {
  auto c = on_line("Pia");
  // Far more statuses at once than the channel's status queue holds.
  ASSERT_TRUE(c->send(std::string(300, '\x0f')));
  ASSERT_TRUE(test::run_until(test::host_turn, {c.get()},
                              [&] { return logged(status_output_aborted) == 300; }));
  turns();
  EXPECT_EQ(logged(status_output_aborted), 300u);
}

TEST_F(LineStatus, OutputTheCallerDoesNotReadOverflowsTheBoundedBuffers) {
  auto c = on_line("Kai", 4096);
  // Lines the host echoes and answers, while the caller reads nothing. Lines
  // sent faster than the host takes them are dropped (251) and not echoed,
  // so there are plenty.
  const std::string line = std::string(200, 'z') + "\r\n";
  for (int i = 0; i < 1500; ++i) {
    c->send(line);
    emu::poll();
  }
  ASSERT_TRUE(test::run_until(test::host_turn, {}, [&] {
    return logged(status_echo_overflow) + logged(status_output_overflow) >= 2;
  }));
  EXPECT_GE(logged(status_echo_overflow), 1u) << "echo dropped";
  EXPECT_GE(logged(status_output_overflow), 1u) << "data output dropped";
  EXPECT_LE(emu::output_pending(0), emu::output_capacity);
}

// Each time output overflows is reported, once the caller read what piled
// up before: the second episode of one call as much as the first.
TEST_F(LineStatus, EveryEpisodeOfOverflowInACallIsReported) {
  auto c = on_line("Kai", 4096);
  const std::string line = std::string(200, 'z') + "\r\n";
  for (size_t episode = 1; episode <= 2; ++episode) {
    for (int i = 0; i < 1500 && logged(status_output_overflow) < episode; ++i) {
      c->send(line);
      emu::poll();
    }
    ASSERT_TRUE(test::run_until(test::host_turn, {},
                                [&] { return logged(status_output_overflow) >= episode; }))
        << "episode " << episode;
    // The caller reads everything: the buffer empties, and the host answers
    // one more line at once.
    ASSERT_TRUE(
        test::run_until(test::host_turn, {c.get()}, [&] { return emu::output_pending(0) == 0; }));
    c->clear_text();
    c->send_line("R");
    ASSERT_TRUE(wait_for(*c, "Your choice: "));
  }
  EXPECT_EQ(logged(status_output_overflow), 2u);
}

TEST_F(LineStatus, HousekeepingStatusesAreQueuedOnTheHostClock) {
  auto c = on_line("Lea");
  turns();
  EXPECT_EQ(emu::output_pending(0), 0u);
  emu::poll();
  emu::advance_seconds(60);
  emu::serial_housekeeping();
  EXPECT_GE(emu::pending_statuses(0), 1u) << "240 queued";
  turns();
  EXPECT_EQ(emu::pending_statuses(0), 0u);
  EXPECT_EQ(
      logged(status_housekeeping) + logged(status_output_empty) + logged(status_nothing_pending),
      0u)
      << "passed through, never logged";
}

TEST_F(LineStatus, ALineTypedRightBeforeTheCallEndsIsServedAfterTheConnectionCloses) {
  auto c = connect();
  ASSERT_TRUE(answer(*c, "User-ID (or NEW): ", "NEW"));
  ASSERT_TRUE(answer(*c, "Choose a user-ID", "Rolf"));
  ASSERT_TRUE(wait_for(*c, "Choose a password"));
  turns();
  // A password too short (not echoed: nothing waits for the caller), then a
  // fault that ends the call at once (IAC SB COMPRESS2 IAC SE, uninvited):
  // the connection closes before the host takes the line, and its answer
  // goes nowhere.
  ASSERT_TRUE(c->send("ab\r\n\xFF\xFA\x56\xFF\xF0"));
  ASSERT_TRUE(
      test::run_until(test::host_turn, {}, [&] { return logged(status_lost_carrier) == 1; }));
  turns();
  EXPECT_EQ(int16_t{user_table[0].class_word}, class_vacant);
  EXPECT_EQ(emu::telnet_connections(), 0u);
}

TEST_F(LineStatus, ACallerVanishingMidLineLeavesNoInputLine) {
  auto c = on_line("Max");
  const size_t before = emu::processed_lines().size();
  c->send("half a li");
  turns();
  c->close();
  ASSERT_TRUE(
      test::run_until(test::host_turn, {}, [&] { return logged(status_lost_carrier) == 1; }));
  EXPECT_EQ(emu::processed_lines().size(), before);
  EXPECT_EQ(int16_t{user_table[0].class_word}, class_vacant);
  EXPECT_EQ(test::read_file("QD_VN.LOG").find("half a li"), std::string::npos);
  auto again = connect();
  ASSERT_TRUE(wait_for(*again, "User-ID (or NEW): ")) << "the freed channel is taken again";
  EXPECT_EQ(int16_t{user_table[0].class_word}, class_logging_on);
}

// At the edge of the input buffer: a line of up to 255 characters arrives
// whole and unreported; one more is cut there and reported once.
struct line_length {
  const char* name;
  size_t typed;
  size_t kept;
  size_t reported;
};

class LineAtTheEdge : public LineStatus, public ::testing::WithParamInterface<line_length> {};

TEST_P(LineAtTheEdge, IsKeptWholeOrCutAndReported) {
  auto c = in_teleconference("Jan");
  c->send_line(std::string(GetParam().typed, 'k'));
  c->send_line("after");
  ASSERT_TRUE(test::run_until(test::host_turn, {c.get()}, [&] {
    return !emu::processed_lines().empty() && emu::processed_lines().back().text == "after";
  }));
  const auto& lines = emu::processed_lines();
  EXPECT_EQ(lines[lines.size() - 2].text, std::string(GetParam().kept, 'k'));
  EXPECT_EQ(logged(status_input_overflow), GetParam().reported);
  EXPECT_EQ(logged_data(std::string(GetParam().kept, 'k')), 1u);
}

INSTANTIATE_TEST_SUITE_P(Lengths, LineAtTheEdge,
                         ::testing::Values(line_length{"OneShort", 254, 254, 0},
                                           line_length{"Full", 255, 255, 0},
                                           line_length{"OneOver", 256, 255, 1},
                                           line_length{"TwoOver", 257, 255, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
