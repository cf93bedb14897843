// Code page 437 bytes on the sysop's terminal, and what the sysop types
// turned into the log's bytes.
#include "tools/log/text.h"

#include <gtest/gtest.h>

namespace {

std::string shown(std::string_view bytes, vlog::byte_mode mode) {
  std::string out;
  vlog::append_shown(&out, bytes, mode);
  return out;
}

TEST(Text, ControlBytesNeverReachTheTerminalAsCommands) {
  using namespace std::string_literals;
  const std::string bytes = "a\x1b[2J\x07\x7f\x9b\x0d\x0a\x00z"s;
  const std::string utf8 = shown(bytes, vlog::byte_mode::utf8);
  EXPECT_EQ(utf8, "a\u2190[2J\u2022\u2302\u00a2\u266a\u25d9 z");
  for (unsigned char c : utf8) EXPECT_FALSE(c < 0x20 || c == 0x7f) << int(c);
  EXPECT_EQ(shown(bytes, vlog::byte_mode::raw_safe), "a\\x1b[2J\\x07\\x7f\\x9b\\x0d\\x0a\\x00z");
  EXPECT_EQ(shown(bytes, vlog::byte_mode::raw), bytes);
}

TEST(Text, HighBytesAsThePcShowsThem) {
  EXPECT_EQ(shown("J\x94rg \xb3\xc4\xdb \x82t\xe9", vlog::byte_mode::utf8), "Jörg │─█ étΘ");
  // 0x80 to 0x9F are letters in code page 437 but commands (C1) to an 8-bit
  // terminal; from 0xA0 on they are shown as they are.
  EXPECT_EQ(shown("J\x94rg \xa4\xb3", vlog::byte_mode::raw_safe), "J\\x94rg \xa4\xb3");
}

TEST(Text, TypedTextBecomesTheLogsBytes) {
  std::string error;
  EXPECT_EQ(vlog::utf8_to_cp437("Jörg │", &error), std::optional<std::string>("J\x94rg \xb3"));
  EXPECT_FALSE(vlog::utf8_to_cp437("€", &error));
  EXPECT_NE(error.find("U+20AC"), std::string::npos) << error;
  EXPECT_FALSE(vlog::utf8_to_cp437("\xc3", &error)) << "cut UTF-8";
  EXPECT_FALSE(vlog::utf8_to_cp437("\xc0\x80", &error)) << "overlong UTF-8";
  EXPECT_EQ(vlog::pattern_to_cp437("J[öo]rg.*", &error),
            std::optional<std::string>("J[\\x94o]rg.*"));
}

}  // namespace
