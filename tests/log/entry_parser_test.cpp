// The line parser against lines the module's own writer put on disk, and
// against lines it never writes.
#include <string>

#include "logs/activity_log.h"
#include "tests/log/log_tool.h"
#include "tools/log/entry.h"

namespace {

class EntryParser : public test::HostFixture {};

struct written_case {
  const char* name;
  std::string user;
  uint16_t channel;
  int16_t status;
  std::string data;
  std::string parsed_user;  // what the 30-character field holds
};

TEST_F(EntryParser, ReadsBackEveryFieldTheModuleWrote) {
  const written_case cases[] = {
      {"carrier", "Sysop", 0x1a, 11, "<Lost Carrier>", "Sysop"},
      {"start marker", std::string(29, '-'), 0, 0, "Starting Monitor", std::string(29, '-')},
      {"empty data", "N\\A", 5, 5, "", "N\\A"},
      {"user cut to 30", std::string(40, 'u'), 1, 3, "x", std::string(30, 'u')},
      {"blank user", "", 2, 3, "NEW", ""},
      {"three hex digits", "Caller", 300, 3, "hi", "Caller"},
      {"widest channel", "Caller", 0xffff, 3, "hi", "Caller"},
      {"negative status", "Caller", 1, -1, "odd", "Caller"},
      {"status wider than three", "Caller", 1, 1000, "", "Caller"},
      {"lowest status", "Caller", 1, -32768, "", "Caller"},
      {"highest status", "Caller", 1, 32767, "", "Caller"},
      {"nines", "Caller", 9, 9, "", "Caller"},
      {"separator in the data", "Caller", 7, 3, "a | b | c |", "Caller"},
      {"separator in the user-ID", "A | B", 7, 3, "data", "A | B"},
      {"long data", "Caller", 7, 3, std::string(500, 'd'), "Caller"},
      {"code page 437 and control bytes", "J\x94rg", 7, 3, "\x1b[2J\xb3\x01", "J\x94rg"},
  };
  for (const auto& c : cases) {
    log_activity("QD_VN.LOG", c.user.c_str(), c.channel, c.status, c.data.c_str());
  }
  const std::vector<std::string> lines = test::read_lines("QD_VN.LOG");
  ASSERT_EQ(lines.size(), 8 + std::size(cases));
  for (size_t i = 0; i < 8; ++i) {
    vlog::log_entry entry;
    const char* why = nullptr;
    EXPECT_EQ(vlog::parse_line(lines[i], &entry, &why), vlog::line_type::header) << lines[i];
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const written_case& c = cases[i];
    vlog::log_entry entry;
    const char* why = nullptr;
    ASSERT_EQ(vlog::parse_line(lines[8 + i], &entry, &why), vlog::line_type::entry)
        << c.name << ": " << (why ? why : "");
    EXPECT_EQ(entry.date, "22-Dec-26") << c.name;
    EXPECT_EQ(entry.time, "12:00:00") << c.name;
    EXPECT_EQ(entry.user, c.parsed_user) << c.name;
    EXPECT_EQ(entry.channel, c.channel) << c.name;
    EXPECT_EQ(entry.status, c.status) << c.name;
    EXPECT_EQ(entry.data, c.data) << c.name;
  }
}

TEST(EntryParserLines, TakesADosLineEndAndAnEditedEmptyData) {
  vlog::log_entry entry;
  const char* why = nullptr;
  const std::string line = test::entry_line("22-Dec-26", "12:00:00", "Bob", "01", " 11", "x");
  const std::string dos_line = line.substr(0, line.size() - 1) + "\r";
  ASSERT_EQ(vlog::parse_line(dos_line, &entry, &why), vlog::line_type::entry);
  EXPECT_EQ(entry.data, "x");
  // An editor that strips trailing blanks leaves " |" for an empty data text.
  const std::string stripped =
      " 22-Dec-26 | 12:00:00 | Bob" + std::string(27, ' ') + " | 01 |   5 |";
  ASSERT_EQ(vlog::parse_line(stripped, &entry, &why), vlog::line_type::entry) << why;
  EXPECT_EQ(entry.status, 5);
  EXPECT_EQ(entry.data, "");
  // Another host's date form.
  ASSERT_EQ(vlog::parse_line(" 12/22/26 | 12:00:00 | Bob" + std::string(27, ' ') + " | 01 |   5 | ",
                             &entry, &why),
            vlog::line_type::entry);
}

TEST(EntryParserLines, RefusesWhatTheModuleNeverWrites) {
  const std::string user(30, 'u');
  const struct {
    const char* name;
    std::string line;
  } damaged[] = {
      {"empty", ""},
      {"text", "hello world"},
      {"ruler with text", "+----x----+"},
      {"no date", " | 12:00:00 | " + user + " | 01 |   3 | x"},
      {"bad month", " 22-Foo-26 | 12:00:00 | " + user + " | 01 |   3 | x"},
      {"day 32", " 32-Dec-26 | 12:00:00 | " + user + " | 01 |   3 | x"},
      {"hour 24", " 22-Dec-26 | 24:00:00 | " + user + " | 01 |   3 | x"},
      {"short user-ID", " 22-Dec-26 | 12:00:00 | Bob | 01 |   3 | x"},
      {"one hex digit", " 22-Dec-26 | 12:00:00 | " + user + " | 1 |   3 | x"},
      {"five hex digits", " 22-Dec-26 | 12:00:00 | " + user + " | 10000 |   3 | x"},
      {"not hex", " 22-Dec-26 | 12:00:00 | " + user + " | 0g |   3 | x"},
      {"status not right-aligned", " 22-Dec-26 | 12:00:00 | " + user + " | 01 | 3   | x"},
      {"status too narrow", " 22-Dec-26 | 12:00:00 | " + user + " | 01 | 3 | x"},
      {"status out of range", " 22-Dec-26 | 12:00:00 | " + user + " | 01 | 32768 | x"},
      {"padded wide status", " 22-Dec-26 | 12:00:00 | " + user + " | 01 |  1000 | x"},
      {"bare minus", " 22-Dec-26 | 12:00:00 | " + user + " | 01 |   - | x"},
      {"cut after the channel", " 22-Dec-26 | 12:00:00 | " + user + " | 01"},
      {"cut in the user-ID", " 22-Dec-26 | 12:00:00 | uuuu"},
  };
  for (const auto& d : damaged) {
    vlog::log_entry entry;
    const char* why = nullptr;
    EXPECT_EQ(vlog::parse_line(d.line, &entry, &why), vlog::line_type::damaged) << d.name;
    EXPECT_NE(why, nullptr) << d.name;
  }
}

}  // namespace
