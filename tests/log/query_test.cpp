// Moments, kinds and filters: what --since, --until, --status, --user,
// --channel and --grep keep.
#include <re2/re2.h>

#include <ctime>
#include <string>

#include "tests/log/log_tool.h"
#include "tools/log/filter.h"
#include "tools/log/kind.h"
#include "tools/log/pattern_text.h"
#include "tools/log/scan.h"
#include "tools/log/stamp.h"

namespace {

// Fields are given as a person writes them (2026, 12) and shifted to what struct tm holds: years
// since 1900 and months from 0, so 2026 and 12 become 126 and 11. A tm_isdst of -1 leaves it to
// mktime to find out whether summer time applies on that day.
std::time_t local_time(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return mktime(&t);
}

TEST(Moments, BoundsAsASysopWritesThem) {
  const std::time_t now = local_time(2026, 12, 22, 11, 30, 0);
  const vlog::moment noon = vlog::entry_moment("22-Dec-26", "12:00:00");
  const vlog::moment day = 86400;
  const struct {
    const char* text;
    bool upper;
    vlog::moment expected;
  } cases[] = {
      {"22-Dec-26", false, noon - 12 * 3600},
      {"22-Dec-26", true, noon + 12 * 3600},  // the whole day kept
      {"12/22/26", false, noon - 12 * 3600},
      {"2026-12-22", false, noon - 12 * 3600},
      {"22-Dec-26 12:00", false, noon},
      {"22-Dec-26 12:00", true, noon + 60},  // the whole minute kept
      {"22-Dec-26 12:00:00", true, noon + 1},
      {"12:00", false, noon},  // a time of today
      {"today", false, noon - 12 * 3600},
      {"today", true, noon + 12 * 3600},
      {"yesterday", false, noon - 12 * 3600 - day},
      {"10m", false, noon - 30 * 60 - 10 * 60},
      {"2h", true, noon - 30 * 60 - 2 * 3600},
      {"3d", false, noon - 30 * 60 - 3 * day},
      {"2w", false, noon - 30 * 60 - 14 * day},
      {"01-Jan-80", false, vlog::entry_moment("01-Jan-80", "00:00:00")},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto bound = vlog::parse_bound(c.text, c.upper, now, &error);
    ASSERT_TRUE(bound) << c.text << ": " << error;
    EXPECT_EQ(*bound, c.expected) << c.text << (c.upper ? " (until)" : " (since)");
  }
  for (const char* bad : {"", "tomorrow", "10x", "-5m", "m", "31-Feb-26", "22-Dec-26 25:00",
                          "22-Dec-26 12:00:60", "12:5", "2026-13-01"}) {
    std::string error;
    EXPECT_FALSE(vlog::parse_bound(bad, false, now, &error)) << bad;
    EXPECT_NE(error, "") << bad;
  }
}

// Compared as text, "31-Dec-99" would come after "01-Jan-00"; as moments, 99 has to fall before
// 00. The other pairs cross midnight into a leap day and the step from a nine to a ten in the
// hours.
TEST(Moments, TwoDigitYearsOrderAcrossTheCentury) {
  EXPECT_LT(vlog::entry_moment("31-Dec-99", "23:59:58"),
            vlog::entry_moment("01-Jan-00", "00:00:00"));
  EXPECT_LT(vlog::entry_moment("28-Feb-24", "23:59:58"),
            vlog::entry_moment("29-Feb-24", "00:00:00"));
  EXPECT_LT(vlog::entry_moment("22-Dec-26", "09:59:58"),
            vlog::entry_moment("22-Dec-26", "10:00:00"));
}

vlog::log_entry entry_of(const std::string& line) {
  vlog::log_entry entry;
  const char* why = nullptr;
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so do not
  // compile in a function that returns one. After a failure the caller goes on with whatever the
  // entry then holds.
  EXPECT_EQ(vlog::parse_line(line, &entry, &why), vlog::line_type::entry) << line;
  return entry;
}

// Status and data decide together: empty data is "input" with status 3 but "status" with 5 or 0,
// and status 11 is "carrier" with the hook's exact text but "input" when the case of its letters
// differs.
TEST(Kinds, FromStatusAndDataAsTheHooksLogThem) {
  const struct {
    const char* user;
    const char* status;
    const char* data;
    const char* kind;
  } cases[] = {
      {"Bob", "  3", "hello there", "input"},
      {"Bob", "  3", "", "input"},  // an empty input line
      {"Bob", "  3", "<password>", "password"},
      {"Bob", "  3", "<invalid password>", "password"},
      {"Bob", " 11", "<Lost Carrier>", "carrier"},
      {"Logging On", " 11", "<Lost Carrier>", "carrier"},
      {"Bob", "  6", "<User aborted output>", "abort"},
      {"Bob", " 13", "<Invalid Command>", "command"},
      {"Bob", "251", "<Data Input Buffer Overflow>", "overflow"},
      {"Bob", "252", "<Echo Output Buffer Overflow>", "overflow"},
      {"Bob", "253", "<Data Output Buffer Overflow>", "overflow"},
      {"Bob", "254", "<Status Input Buffer Overflow>", "overflow"},
      {"Bob", "255", "<Command Output Buffer Overflow>", "overflow"},
      {"Bob", "  5", "", "status"},
      {"Bob", "  0", "", "status"},
      {"-----------------------------", "  0", "Starting Monitor", "start"},
      {"Bob", " 11", "<lost carrier>", "input"},  // not the hook's text: an input line
  };
  for (const auto& c : cases) {
    const std::string line =
        test::entry_line("22-Dec-26", "12:00:00", c.user, "00", c.status, c.data);
    // entry_line ends its line with "\n", which is no part of what parse_line is given here, so
    // the last byte is cut off.
    const std::string without_end = line.substr(0, line.size() - 1);
    const vlog::log_entry entry = entry_of(without_end);
    EXPECT_EQ(vlog::kind_name(vlog::kind_of(entry)), c.kind) << c.status << " " << c.data;
  }
  for (const char* name :
       {"input", "password", "carrier", "abort", "overflow", "command", "status", "start"}) {
    const auto kind = vlog::kind_named(name);
    ASSERT_TRUE(kind) << name;
    EXPECT_EQ(vlog::kind_name(*kind), name);
  }
  // The whole word has to match; a known name with more letters after it is no kind.
  EXPECT_FALSE(vlog::kind_named("carrierx"));
}

// Collects what a scan keeps: the data of each entry.
struct data_sink : vlog::entry_sink {
  std::vector<std::string> kept;
  // The entry's data is copied into a string of the sink's own, in the order of the file, so the
  // result can be used after the scan and its buffers are gone.
  void take(const vlog::log_entry& entry, std::string_view) override {
    kept.emplace_back(entry.data);
  }
};

// Nine entries picked so that near matches exist: "Bob Smith" and "bobby" share three letters,
// "hello" stands in both cases, "Alice" is a user-ID and also part of Carol's data, and one entry
// lies exactly on midnight. A change here shifts the expected lists in both Filters tests.
const std::string sample_log =
    test::log_header +
    test::entry_line("21-Dec-26", "23:59:58", "Alice", "01", "  3", "hello world") +
    test::entry_line("22-Dec-26", "00:00:00", "Alice", "01", "  3", "<password>") +
    test::entry_line("22-Dec-26", "08:15:00", "Bob Smith", "1a", "  3", "Hello again") +
    test::entry_line("22-Dec-26", "08:15:02", "Bob Smith", "1a", " 11", "<Lost Carrier>") +
    test::entry_line("22-Dec-26", "09:00:00", "bobby", "1b", "  3", "<invalid password>") +
    test::entry_line("22-Dec-26", "09:00:04", "bobby", "1b", "251",
                     "<Data Input Buffer Overflow>") +
    test::entry_line("22-Dec-26", "10:00:00", "Carol", "12c", "  3", "world, hello") +
    test::entry_line("22-Dec-26", "10:00:02", "Carol", "12c", "  3", "Alice says hi") +
    test::entry_line("22-Dec-26", "10:00:04", "Logging On", "02", "  6", "<User aborted output>");

// Runs the filter over the sample as the tool does, from a real file.
std::vector<std::string> kept_by(const vlog::filter_options& options) {
  vlog::entry_filter filter;
  std::string error;
  EXPECT_TRUE(filter.set(options, &error)) << error;
  test::write_file("sample.log", sample_log);
  // The stream serves only to open and close the file; line_source works on its descriptor, so
  // fclose has to wait until both scans are done.
  FILE* file = std::fopen("sample.log", "r");
  vlog::line_source source(fileno(file));
  data_sink sink;
  vlog::damage_reporter damage(stderr);
  const std::string name = "sample.log";
  const vlog::scan_target target{name, filter, damage, sink};
  // Lines with their "\n" come first, then what may be left at the end without one. The sample's
  // last line is ended, so the second call has no entry to add here.
  vlog::scan_complete_lines(source, target);
  vlog::scan_unfinished_line(source, target);
  std::fclose(file);
  // The header lines pass without counting as damage, and so must lines that the filter drops.
  EXPECT_EQ(damage.total(), 0);
  return sink.kept;
}

class Filters : public test::HostFixture {};

// `o = {}` starts a new group of options; the assignments between two of them build on each other.
TEST_F(Filters, EachKeepsItsEntriesAndTogetherTheyAllMustHold) {
  using list = std::vector<std::string>;
  vlog::filter_options o;
  EXPECT_EQ(kept_by(o).size(), 9u);

  o = {};
  o.user = "BOB";  // part of the user-ID, any case
  EXPECT_EQ(kept_by(o), (list{"Hello again", "<Lost Carrier>", "<invalid password>",
                              "<Data Input Buffer Overflow>"}));
  // With exact_user a part is no longer enough: "BOB" is neither "Bob Smith" nor "bobby". Case
  // still does not matter, as "BOBBY" shows next.
  o.exact_user = true;
  EXPECT_EQ(kept_by(o), list{});
  o.user = "BOBBY";
  EXPECT_EQ(kept_by(o), (list{"<invalid password>", "<Data Input Buffer Overflow>"}));

  o = {};
  // Channels are compared as numbers, so 0x02 finds the field "02". The result keeps the order of
  // the log, not that of the list.
  o.channels = {0x12c, 0x02};
  EXPECT_EQ(kept_by(o), (list{"world, hello", "Alice says hi", "<User aborted output>"}));

  o = {};
  // Statuses and kinds widen each other instead of narrowing: the lost carrier is kept for its
  // status 11, the passwords (status 3) and the overflow (251) for their kinds.
  o.statuses = {11};
  o.kinds = {vlog::entry_kind::password, vlog::entry_kind::overflow};
  EXPECT_EQ(kept_by(o), (list{"<password>", "<Lost Carrier>", "<invalid password>",
                              "<Data Input Buffer Overflow>"}));

  o = {};
  // The lower bound is included and the upper one is not: the entry at 00:00:00 stays, 09:00:00
  // lies before 09:00:01 and stays, and 09:00:04 falls out.
  o.since = vlog::entry_moment("22-Dec-26", "00:00:00");
  o.until_before = vlog::entry_moment("22-Dec-26", "09:00:01");
  EXPECT_EQ(kept_by(o),
            (list{"<password>", "Hello again", "<Lost Carrier>", "<invalid password>"}));

  o = {};
  o.grep = "hello";
  EXPECT_EQ(kept_by(o), (list{"hello world", "world, hello"}));
  o.ignore_case = true;
  EXPECT_EQ(kept_by(o), (list{"hello world", "Hello again", "world, hello"}));
  // grep and ignore_case are still set from above. "hello world" fails on the user and "Alice says
  // hi" on the pattern, so one entry meets all conditions.
  o.user = "carol";
  o.kinds = {vlog::entry_kind::input};
  EXPECT_EQ(kept_by(o), (list{"world, hello"}));
}

// The block search that passes over lines must keep exactly what matching
// each entry's data alone keeps: with anchors, word boundaries, classes,
// dots and text that also stands in other fields of the line.
TEST_F(Filters, GrepKeepsTheSameAsMatchingEachDataAlone) {
  const std::vector<std::string> all = kept_by({});
  // "12c", "Smith", "0[01]:" and "\\|" match in other fields but in no entry's data, so they must
  // keep nothing. "x*" also matches empty text and must keep all nine.
  for (const char* pattern :
       {"^hello", "hello$",  "\\Ahello", "hello\\z", "Alice",     "\\bsays\\b", "\\Bllo",
        "^<",     "[^a-z ]", "[]a]",     "0[01]:",   "12c",       "Smith",      "o.*o",
        "\\|",    "(?s)d.h", "(?m)^w",   "x*",       "(?i)HELLO", "[[:upper:]]"}) {
    vlog::filter_options o;
    o.grep = pattern;
    std::vector<std::string> expected;
    // Latin1 makes RE2 take each byte as one character, as suits log text that is not UTF-8.
    const RE2 alone(pattern, RE2::Latin1);
    for (const std::string& data : all) {
      if (RE2::PartialMatch(data, alone)) expected.push_back(data);
    }
    EXPECT_EQ(kept_by(o), expected) << pattern;
  }
  EXPECT_EQ(kept_by({.grep = "^hello"}), std::vector<std::string>{"hello world"});
  vlog::entry_filter filter;
  vlog::filter_options o;
  o.grep = "(unclosed";
  std::string error;
  EXPECT_FALSE(filter.set(o, &error));
  EXPECT_NE(error.find("--grep"), std::string::npos) << error;
}

TEST(PatternText, TextEveryMatchHolds) {
  const struct {
    const char* pattern;
    const char* required;
  } cases[] = {
      {"Lost Carrier", "Lost Carrier"},
      {"fo[x]", "fo"},
      {"^<invalid", "<invalid"},
      {"hel+o world", "o world"},
      {"colou?r", "colo"},
      {"ab{0,2}cde", "cde"},
      {"(ab)?cd", "cd"},
      {"\\x82tude", "tude"},  // the escape's digits are not text
      {"\\x8gap", "gap"},     // only hex digits belong to it
      {"\\x823ab", "3ab"},    // and two at most
      {"\\x{82}ab", "ab"},
      {"\\0127abc", "7abc"},  // octal: at most three digits
      {"\\18x", "8x"},        // and only octal ones
      {"\\pLword", "word"},   // a class of one letter's name
      {"\\PLword", "word"},
      {"\\p{Greek}ab", "ab"},
      {"\\d+ items", " items"},
      {"[abc]*xyz", "xyz"},
      {"buy|sell", ""},   // either may match
      {"(?i)hello", ""},  // flags change what the text means
      {"\\Qa.b\\E", ""},
      {"a.b", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(vlog::required_text(c.pattern), c.required) << c.pattern;
  using texts = std::vector<std::string>;
  EXPECT_EQ(vlog::required_texts("jumps|lazy", 2), (texts{"jumps", "lazy"}));
  EXPECT_EQ(vlog::required_texts("(a|b)cd|ef", 2), (texts{"cd", "ef"}));
  EXPECT_EQ(vlog::required_texts("x[|]yz", 2), texts{"yz"});  // no alternative in a class
  EXPECT_EQ(vlog::required_texts("jumps|a", 2), texts{});     // "a" is too short to help
  EXPECT_EQ(vlog::required_texts("jumps|", 2), texts{});      // the empty alternative
  EXPECT_TRUE(vlog::is_plain_text("Lost Carrier"));
  EXPECT_FALSE(vlog::is_plain_text("Lost.Carrier"));
  const vlog::text_search search("quiz");
  const std::string text = "a quick quiz";
  EXPECT_EQ(search.find(text), text.data() + 8);
  EXPECT_EQ(search.find("qui"), nullptr);
  const std::string rare_first = "zzzz qui quiz";  // the rarest byte, z, stands early and often
  EXPECT_EQ(search.find(rare_first), rare_first.data() + 9);

  // Successive finds in one block, each from the place after the last.
  const vlog::any_text_search any({"fox", "dog"});
  const std::string block = "a fox, a dog, a fox; the end";
  std::vector<size_t> places;
  for (size_t from = 0;;) {
    const char* found = any.find(std::string_view(block).substr(from), 1);
    if (found == nullptr) break;
    places.push_back(static_cast<size_t>(found - block.data()));
    from = places.back() + 1;
  }
  EXPECT_EQ(places, (std::vector<size_t>{2, 9, 16}));
  const std::string other = "dog fox";  // a new block
  EXPECT_EQ(any.find(other, 2), other.data());
}

}  // namespace
