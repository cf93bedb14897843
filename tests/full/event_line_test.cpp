// The event row's channel and status texts, formatted by hand as "%02x" and
// "%3d" format a 16-bit host's values, and a wide status drawn on the row.
#include "window/event_line.h"

#include <cstdio>
#include <string>

#include "emulator/serial_control.h"
#include "host/galgsbl.h"
#include "tests/support/intercept_fixture.h"

namespace {

std::string channel_text(uint16_t channel) {
  char text[channel_text_size];
  format_channel(text, channel);
  return text;
}

std::string status_text(int16_t status) {
  char text[status_text_size];
  format_status(text, status);
  return text;
}

TEST(EventTexts, ChannelIsTwoToFourLowerCaseHexDigits) {
  const struct {
    uint16_t channel;
    const char* text;
  } cases[] = {
      {0x00, "00"},   {0x0a, "0a"},     {0xff, "ff"},     {0x100, "100"},
      {0xabc, "abc"}, {0x1000, "1000"}, {0xffff, "ffff"}, {static_cast<uint16_t>(0x1000a), "0a"}};
  for (const auto& c : cases) EXPECT_EQ(channel_text(c.channel), c.text) << c.channel;
}

TEST(EventTexts, StatusIsRightAlignedInThreeColumnsAndWiderWhenItMustBe) {
  const struct {
    int16_t status;
    const char* text;
  } cases[] = {{0, "  0"},
               {5, "  5"},
               {42, " 42"},
               {255, "255"},
               {1000, "1000"},
               {32767, "32767"},
               {-1, " -1"},
               {-12, "-12"},
               {-100, "-100"},
               {-32768, "-32768"},
               {static_cast<int16_t>(65535), " -1"},  // a word the host reports as 0xFFFF
               {static_cast<int16_t>(40000), "-25536"}};
  for (const auto& c : cases) EXPECT_EQ(status_text(c.status), c.text) << c.status;
}

// Every 16-bit value, against the C library's formatting of the same value.
TEST(EventTexts, EveryWordFormatsAsTheCLibraryWould) {
  char expected[16];
  for (int value = 0; value <= 0xFFFF; ++value) {
    const uint16_t word = static_cast<uint16_t>(value);
    std::snprintf(expected, sizeof expected, "%02x", static_cast<unsigned>(word));
    ASSERT_EQ(channel_text(word), expected);
    const int16_t status = static_cast<int16_t>(word);
    std::snprintf(expected, sizeof expected, "%3d", static_cast<int>(status));
    ASSERT_EQ(status_text(status), expected);
  }
}

class WideStatus : public test::MonitorFixture {};

// A status wider than its three columns runs on into the data column, where
// the bar drawn after it cuts it; the log keeps it whole.
TEST_F(WideStatus, IsCutByTheBarOnTheRowButWholeInTheLog) {
  start(1);
  emu::queue_status(2, -1234);
  EXPECT_EQ(_BTUSTS(2), -1234);
  EXPECT_EQ(test::row_text(data_buffer, 23, 12, 20),
            "0a\xB3"
            "-12\xB3"
            "4 ");
  const auto entries = test::activity_entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].substr(30), " | 0a | -1234 | ");
}

}  // namespace
