// vantor-log --json writes each entry itself; its bytes must stay those
// nlohmann::json gives the same fields, whatever the log holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/log/kind.h"
#include "tools/log/output.h"
#include "tools/log/text.h"

namespace {

std::string glyphs_of(std::string_view bytes) {
  std::string text;
  vlog::append_shown(&text, bytes, vlog::byte_mode::utf8);
  return text;
}

// The object as nlohmann::ordered_json writes it: the writer's reference.
std::string nlohmann_line(const vlog::log_entry& entry) {
  char channel[8];
  std::snprintf(channel, sizeof channel, "%02x", static_cast<unsigned>(entry.channel));
  const nlohmann::ordered_json object = {
      {"date", std::string(entry.date)},
      {"time", std::string(entry.time)},
      {"user", glyphs_of(entry.user)},
      {"channel", channel},
      {"status", entry.status},
      {"kind", std::string(vlog::kind_name(vlog::kind_of(entry)))},
      {"data", glyphs_of(entry.data)},
  };
  return object.dump() + "\n";
}

std::string sink_line(const vlog::log_entry& entry) {
  std::FILE* sink_file = std::tmpfile();
  std::string text;
  {
    vlog::output_buffer out(sink_file);
    auto sink = vlog::make_line_sink(vlog::line_form::json, vlog::byte_mode::utf8, out);
    sink->take(entry, "");
    text = out.text();
  }
  std::fclose(sink_file);
  return text;
}

std::string every_byte() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  return bytes;
}

TEST(JsonOutput, SameBytesAsNlohmannOnHostileFields) {
  const std::string all = every_byte();
  const std::string quotes = "\"\\\"\\\\\" \\u0000 </script> \x1b[2J\r\n\t";
  struct fields {
    std::string_view date, time, user, data;
    uint16_t channel;
    int16_t status;
  };
  const std::vector<fields> cases = {
      {"22-Dec-26", "08:00:00", "Bob", "hello world", 0x0a, 3},
      {"12/22/26", "23:59:59", all, all, 0xffff, -32768},
      {"2026-12-22", "00:00:00", quotes, quotes, 0, 32767},
      {"22-Dec-26", "08:00:00", "", "", 0x100, 0},
      {"22-Dec-26", "08:00:00", "Al", "<Lost Carrier>", 0x1f, 11},
      {"22-Dec-26", "08:00:00", "Al", "<invalid password>", 0x1f, 3},
      {"22-Dec-26", "08:00:00", std::string_view(all).substr(0, 30), "\xff\xfe\x80\x9b", 2, -1},
  };
  for (const fields& f : cases) {
    vlog::log_entry entry;
    entry.date = f.date;
    entry.time = f.time;
    entry.user = f.user;
    entry.data = f.data;
    entry.channel = f.channel;
    entry.status = f.status;
    EXPECT_EQ(sink_line(entry), nlohmann_line(entry)) << "data " << f.data.size() << " bytes";
  }
}

}  // namespace
