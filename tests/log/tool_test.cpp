// vantor-log run as the sysop runs it, on files in a working directory.
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "tests/log/log_tool.h"

namespace {

using test::entry_line;
using test::lines_of;
using test::run_log_tool;

class LogTool : public test::HostFixture {
 protected:
  std::string yesterday =
      test::log_header + entry_line("21-Dec-26", "23:00:00", "Alice", "01", "  3", "late hello") +
      entry_line("21-Dec-26", "23:10:00", "Alice", "01", " 11", "<Lost Carrier>") +
      // Bob types his user-ID before midnight; his password's marker is today's.
      entry_line("21-Dec-26", "23:59:58", "bob", "02", "  3", "bob");
  std::string today =
      test::log_header + entry_line("22-Dec-26", "08:00:00", "Bob", "02", "  3", "<password>") +
      entry_line("22-Dec-26", "08:00:02", "Bob", "02", "  3", "say \"hi\", all") +
      entry_line("22-Dec-26", "08:00:04", "Bob", "02", "  6", "<User aborted output>");
};

TEST_F(LogTool, ReadsYesterdayThenTodayFromTheWorkingDirectory) {
  test::write_file("QD_VN.OLD", yesterday);
  test::write_file("QD_VN.LOG", today);
  const auto r = run_log_tool("--dir .");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0] + "\n",
            entry_line("21-Dec-26", "23:00:00", "Alice", "01", "  3", "late hello"));
  EXPECT_EQ(lines[5] + "\n",
            entry_line("22-Dec-26", "08:00:04", "Bob", "02", "  6", "<User aborted output>"));
  // Files named are put oldest first.
  EXPECT_EQ(run_log_tool("QD_VN.LOG QD_VN.OLD").out, r.out);
  EXPECT_EQ(run_log_tool("--dir . -n 2").out, lines[4] + "\n" + lines[5] + "\n");
  EXPECT_EQ(run_log_tool("--dir . --count --since 22-Dec-26").out, "3\n");
  EXPECT_EQ(run_log_tool("--dir . --logons").out, lines[3] + "\n");
  EXPECT_EQ(run_log_tool("--dir . --status 6,carrier --count").out, "2\n");
  EXPECT_EQ(run_log_tool("--dir . --channel 0x1 --count").out, "2\n");
}

// A line longer than the tool reads whole still counts as one line.
TEST_F(LogTool, LinesAfterAnOverlongOneAreNamedByTheirNumber) {
  test::write_file("long.log",
                   today + std::string(200 * 1024, 'x') + "\ngarbage\n" +
                       entry_line("22-Dec-26", "08:00:09", "Bob", "02", "  3", "after"));
  const auto r = run_log_tool("long.log");
  EXPECT_NE(r.err.find("long.log line 13: neither a header nor an entry line"), std::string::npos)
      << r.err.substr(0, 500);
  EXPECT_NE(r.out.find("| after"), std::string::npos);
}

// 28 lines are damaged: "garbage", the channel "zz", 25 times "more junk" and the last line, cut
// off before its end. The first ten are named and one message sums up the other 18, hence 11 lines
// of errors. The three entries of today and "still read" make the four lines of output.
TEST_F(LogTool, NamesEachDamagedLineOnceAndGoesOn) {
  std::string junk =
      today + "garbage\n" + entry_line("22-Dec-26", "08:00:06", "Bob", "zz", "  3", "x");
  for (int i = 0; i < 25; ++i) junk += "more junk\n";
  junk += entry_line("22-Dec-26", "08:00:08", "Bob", "02", "  3", "still read");
  junk += " 22-Dec-26 | 08:00:10 | cut off without its line end";
  test::write_file("junk.log", junk);
  const auto r = run_log_tool("junk.log");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(lines_of(r.out).size(), 4u);
  const auto errors = lines_of(r.err);
  ASSERT_EQ(errors.size(), 11u) << r.err;
  EXPECT_EQ(errors[0], "vantor-log: junk.log line 12: neither a header nor an entry line; skipped");
  EXPECT_EQ(errors[1], "vantor-log: junk.log line 13: no hexadecimal channel; skipped");
  EXPECT_EQ(errors[10], "vantor-log: junk.log: 18 more damaged lines skipped");
  // --grep passes over the lines it cannot match, counting them all the same.
  std::string long_day = today;
  for (int i = 0; i < 50000; ++i)
    long_day +=
        entry_line("22-Dec-26", "09:00:00", "Bob", "02", "  3", "line " + std::to_string(i));
  long_day += "junk that --grep finds\n";
  test::write_file("long_day.log", long_day);
  // One half of the pattern hits the junk, which is reported because it is no entry, and the other
  // hits the last numbered entry alone.
  const auto found = run_log_tool("--grep 'junk|line 49999' long_day.log");
  EXPECT_EQ(found.err,
            "vantor-log: long_day.log line 50012: neither a header nor an entry line; skipped\n");
  EXPECT_EQ(lines_of(found.out).size(), 1u);
  EXPECT_EQ(run_log_tool("--grep junk long_day.log").err, found.err);
}

TEST_F(LogTool, JunkOfEveryKindIsReadWithoutACrash) {
  std::string bytes;
  // 7919 is odd, so any 256 bytes in a row hold every byte value once, line ends and zero bytes
  // included, and the content is the same on each run. The largest product, about 1.58 thousand
  // million, still fits in an int.
  for (int i = 0; i < 200000; ++i) bytes.push_back(static_cast<char>((i * 7919) % 256));
  test::write_file("binary.log", bytes);
  test::write_file("long.log",
                   today + std::string(100000, 'x') + "\n" + today.substr(today.size() - 60));
  test::write_file("empty.log", "");
  for (const char* file : {"binary.log", "long.log", "empty.log", "/dev/null"}) {
    const auto r = run_log_tool(std::string("--summary ") + file);
    EXPECT_EQ(r.exit_code, 0) << file << r.err;
  }
  const auto r = run_log_tool("long.log");
  EXPECT_NE(r.err.find("long.log line 12: line longer than 64 KiB; skipped"), std::string::npos)
      << r.err;
}

TEST_F(LogTool, RefusesWhatItCannotReadWithAMessage) {
  const struct {
    const char* arguments;
    int exit_code;
    const char* message;
  } cases[] = {
      {"--dir .", 1, "no QD_VN.LOG or QD_VN.OLD in ."},
      {"--dir nowhere", 1, "nowhere is not a directory"},
      {"--dir nowhere --follow", 1, "nowhere is not a directory"},
      {"missing.log", 1, "cannot read missing.log: No such file or directory"},
      {". --count", 1, "cannot read .: Is a directory"},
      {"--channel 1g x", 2, "--channel: \"1g\" is not a channel in hexadecimal"},
      {"--channel 10000 x", 2, "--channel: \"10000\" is not a channel in hexadecimal, 0 to ffff"},
      {"--channel=-1 x", 2, "--channel: \"-1\""},
      {"--channel +1 x", 2, "--channel: \"+1\""},
      {"--status lost x", 2, "--status: \"lost\" is neither a status"},
      {"--status 40000 x", 2, "--status: \"40000\""},
      {"--status 32768 x", 2, "--status: \"32768\""},
      {"--status=-32769 x", 2, "--status: \"-32769\""},
      {"--since tomorrow x", 2,
       "--since: \"tomorrow\" is not a date (22-Dec-26, 12/22/26 or 2026-12-22), a time (11:20 or "
       "11:20:18), today, yesterday or an age (30s, 10m, 2h, 3d, 2w)"},
      {"--grep '(' x", 2, "--grep: missing )"},
      {"--user '€' x", 2, "--user: code page 437 has no character U+20AC"},
      {"--grep 'caf€' x", 2, "--grep: code page 437 has no character U+20AC"},
      {"--json --raw x", 2, "--json is always UTF-8"},
      {"--follow x", 2, "--follow reads the working directory's QD_VN.LOG"},
      {"--logons --status 3 x", 2, "--logons shows the password markers only"},
      {"--count --json x", 2, "excludes"},
      {"--mqtt 127.0.0.1:1", 2,
       "the broker keeps no events: --mqtt shows them as they come with --follow"},
      {"--mqtt nonsense --follow", 2, "--mqtt must be HOST:PORT, not \"nonsense\""},
      // Nothing listens on port 1: a view that never had its broker ends.
      {"--mqtt 127.0.0.1:1 --nodes", 1, "cannot reach the broker at 127.0.0.1:1"},
      {"--mqtt 127.0.0.1:1 --follow", 1, "cannot reach the broker at 127.0.0.1:1"},
  };
  for (const auto& c : cases) {
    const auto r = run_log_tool(c.arguments);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.arguments;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << ": " << r.err;
  }
  EXPECT_EQ(run_log_tool("--help").exit_code, 0);
  // A log that is there but cannot be read ends --follow at once.
  ::mkdir("QD_VN.LOG", 0700);
  const auto r = run_log_tool("--dir . --follow");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("cannot read ./QD_VN.LOG: Is a directory"), std::string::npos) << r.err;
}

TEST_F(LogTool, StandardInputAndPipesAreReadWhole) {
  test::write_file("QD_VN.OLD", yesterday);
  test::write_file("QD_VN.LOG", today);
  const std::string both = run_log_tool("--dir .").out;
  ASSERT_EQ(lines_of(both).size(), 6u);
  // Nothing of a pipe may be taken to find its first entry: it is read in
  // the place it is named.
  EXPECT_EQ(run_log_tool("-", "cat QD_VN.LOG | ").out, run_log_tool("QD_VN.LOG").out);
  EXPECT_EQ(run_log_tool("- --count", "cat QD_VN.LOG | ").out, "3\n");
  EXPECT_EQ(run_log_tool("- --count", "true | ").out, run_log_tool("/dev/null --count").out);
  EXPECT_EQ(run_log_tool("QD_VN.OLD /dev/stdin", "cat QD_VN.LOG | ").out, both);
  EXPECT_EQ(run_log_tool("QD_VN.OLD - < QD_VN.LOG").out, both);
}

// A FIFO under a log's name in the working directory is refused at once
// instead of waited on (the timeout ends a tool that waits, with 137).
TEST_F(LogTool, FifoInPlaceOfALogIsRefused) {
  const struct {
    const char* fifo;
    const char* arguments;
  } cases[] = {
      {"QD_VN.LOG", "--dir ."},
      {"QD_VN.LOG", "--dir . --follow"},
      {"QD_VN.OLD", "--dir ."},
  };
  // Both names are removed first: mkfifo fails on a name that exists, and in the third round
  // write_file would open the FIFO left at QD_VN.LOG for writing, which blocks as long as nobody
  // reads it.
  for (const auto& c : cases) {
    ::unlink("QD_VN.LOG");
    ::unlink("QD_VN.OLD");
    // The other name gets a regular log, so the FIFO is the one thing that can make the run fail.
    test::write_file(std::string(c.fifo) == "QD_VN.LOG" ? "QD_VN.OLD" : "QD_VN.LOG", today);
    ASSERT_EQ(::mkfifo(c.fifo, 0600), 0);
    const auto r = run_log_tool(c.arguments, "timeout -s KILL 30 ");
    EXPECT_EQ(r.exit_code, 1) << c.fifo << " " << c.arguments;
    EXPECT_NE(r.err.find("cannot read ./" + std::string(c.fifo) + ": not a regular file"),
              std::string::npos)
        << c.fifo << " " << c.arguments << ": " << r.err;
    // A refused old log does not stop the reading: the three entries of today still come out,
    // although the exit status is 1.
    if (std::string(c.fifo) == "QD_VN.OLD") {
      EXPECT_EQ(lines_of(r.out).size(), 3u) << "today's log is still read: " << r.out;
    }
  }
}

// Which markers are a log-on's, by the entries of their channel before
// them, as the host writes them: each case's last entry is the one asked
// about.
TEST_F(LogTool, AMarkerCountsOnlyWhereALogOnWroteIt) {
  const std::string long_id(35, 'x');  // the user column holds 29 of it
  const std::string start =
      entry_line("22-Dec-26", "07:00:00", std::string(29, '-'), "00", "  0", "Starting Monitor");
  const auto at = [](const std::string& user, const std::string& channel, const std::string& data) {
    return entry_line("22-Dec-26", "08:00:00", user, channel, "  3", data);
  };
  const auto carrier = entry_line("22-Dec-26", "08:00:00", "Bob", "01", " 11", "<Lost Carrier>");
  const struct {
    const char* name;
    std::string entries;
    const char* kind;
  } cases[] = {
      {"after the user-ID typed", at("bob", "01", "bob") + at("Bob", "01", "<password>"),
       "password"},
      {"after a long user-ID cut in the user column",
       at(long_id.substr(0, 29), "01", long_id) +
           at(long_id.substr(0, 29), "01", "<invalid password>"),
       "password"},
      {"after a user-ID typed with a blank at its end",
       at("bob", "01", "bob ") + at("bob", "01", "<invalid password>"), "password"},
      {"a retry after a refused one",
       at("bob", "01", "bob") + at("bob", "01", "<invalid password>") +
           at("Bob", "01", "<password>"),
       "password"},
      {"on another channel than the user-ID",
       at("bob", "01", "bob") + at("Bob", "02", "<password>"), "input"},
      {"typed at the user-ID prompt", at("<password>", "01", "<password>"), "input"},
      {"typed on line after the own user-ID",
       at("bob", "01", "bob") + at("Bob", "01", "<password>") + at("Bob", "01", "Bob") +
           at("Bob", "01", "<password>"),
       "input"},
      {"the next call after a lost carrier",
       at("bob", "01", "bob") + at("Bob", "01", "<password>") + carrier + at("bob", "01", "bob") +
           at("Bob", "01", "<password>"),
       "password"},
      {"the first call after the monitor started again",
       at("bob", "01", "bob") + at("Bob", "01", "<password>") + start + at("bob", "01", "bob") +
           at("Bob", "01", "<password>"),
       "password"},
  };
  for (const auto& c : cases) {
    test::write_file("QD_VN.LOG", test::log_header + start + c.entries);
    const auto lines = lines_of(run_log_tool("--dir . --json").out);
    ASSERT_FALSE(lines.empty()) << c.name;
    EXPECT_EQ(nlohmann::json::parse(lines.back())["kind"], c.kind) << c.name;
  }
}

TEST_F(LogTool, JsonIsOneObjectPerEntryForAnyJsonReader) {
  test::write_file("QD_VN.OLD", yesterday);
  test::write_file("QD_VN.LOG", today + entry_line("22-Dec-26", "08:00:06", "J\x94rg", "12c", " -1",
                                                   "\x1b[2J\x01\"\\"));
  // Yesterday's user-ID line, left out by --since, still vouches for the
  // marker that follows it.
  const auto r = run_log_tool("--dir . --json --since 22-Dec-26");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 4u);
  const auto first = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(first, nlohmann::json::parse(R"({"date":"22-Dec-26","time":"08:00:00","user":"Bob",
      "channel":"02","status":3,"kind":"password","data":"<password>"})"));
  const auto last = nlohmann::json::parse(lines[3]);
  EXPECT_EQ(last["user"], "Jörg");
  EXPECT_EQ(last["channel"], "12c");
  EXPECT_EQ(last["status"], -1);
  EXPECT_EQ(last["data"], "←[2J☺\"\\");
  const auto summary =
      nlohmann::json::parse(run_log_tool("--dir . --summary --json --since 22-Dec-26").out);
  EXPECT_EQ(summary["entries"], 4);
  EXPECT_EQ(summary["users"]["Bob"]["entries"], 3);
  EXPECT_EQ(summary["kinds"]["abort"]["first"], "22-Dec-26 08:00:04");
  EXPECT_EQ(summary["channels"]["12c"]["last"], "22-Dec-26 08:00:06");
}

// The lowest and the highest 16-bit statuses and channels are ones to look for.
TEST_F(LogTool, StatusesRunFromTheLowestToTheHighestWord) {
  test::write_file("QD_VN.LOG",
                   today + entry_line("22-Dec-26", "08:00:09", "Bob", "02", "32767", "highest"));
  const auto r = run_log_tool("--dir . --status=-32768,32767 --count");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "1\n");
  EXPECT_EQ(run_log_tool("--dir . --channel ffff,0x2 --count").out, "4\n")
      << "the highest channel too";
}

// The data holds both quotes and a comma, so the field is put in quotes and the quotes inside are
// doubled. The padding of the log's columns is gone: "  3" becomes 3.
TEST_F(LogTool, CsvQuotesWhatNeedsQuoting) {
  test::write_file("QD_VN.LOG", today);
  EXPECT_EQ(run_log_tool("--dir . --csv --user bob --grep hi").out,
            "date,time,user,channel,status,kind,data\n"
            "22-Dec-26,08:00:02,Bob,02,3,input,\"say \"\"hi\"\", all\"\n");
}

// Under --raw the bytes stay as they are, so a field's carriage return,
// comma, quote or end blank still needs its quotes.
TEST_F(LogTool, CsvQuotesRawFieldsByWhatTheyHold) {
  const struct {
    std::string data, field;
  } cases[] = {
      {"a\rb", "\"a\rb\""},   {"x,y", "\"x,y\""},       {"q\"q", "\"q\"\"q\""},
      {" lead", "\" lead\""}, {"trail ", "\"trail \""}, {"plain", "plain"},
  };
  std::string log = test::log_header;
  for (const auto& c : cases)
    log += entry_line("22-Dec-26", "08:00:02", "Bob", "02", "  3", c.data);
  test::write_file("QD_VN.LOG", log);
  const auto lines = run_log_tool("--dir . --csv --raw").out;
  std::string expected = "date,time,user,channel,status,kind,data\n";
  for (const auto& c : cases) expected += "22-Dec-26,08:00:02,Bob,02,3,input," + c.field + "\n";
  EXPECT_EQ(lines, expected);
}

TEST_F(LogTool, SummaryCountsPerUserChannelAndKind) {
  test::write_file("QD_VN.OLD", yesterday);
  test::write_file("QD_VN.LOG", today);
  const auto lines = lines_of(run_log_tool("--dir . --summary").out);
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines[0], "6 entries, from 21-Dec-26 23:00:00 to 22-Dec-26 08:00:04");
  const std::string out = run_log_tool("--dir . --summary").out;
  EXPECT_NE(
      out.find("Alice                                  2  21-Dec-26 23:00:00  21-Dec-26 23:10:00"),
      std::string::npos)
      << out;
  EXPECT_NE(out.find("carrier                                1"), std::string::npos) << out;
}

// The data holds the sequence that sets a terminal's window title. As UTF-8 its ESC and BEL become
// the visible signs ← and •.
TEST_F(LogTool, RawWritesTheStoredBytesAndTakesBytes) {
  test::write_file("QD_VN.LOG",
                   test::log_header + entry_line("22-Dec-26", "08:00:00", "J\x94rg", "01", "  3",
                                                 "\x1b]0;owned\x07 \xb3"));
  const auto utf8 = run_log_tool("--dir .");
  EXPECT_NE(utf8.out.find("Jörg"), std::string::npos);
  EXPECT_NE(utf8.out.find("←]0;owned• │"), std::string::npos) << utf8.out;
  // Not a terminal: the bytes as stored.
  const auto raw = run_log_tool("--dir . --raw --user \"$(printf 'J\\224rg')\"");
  EXPECT_EQ(raw.out, test::read_file("QD_VN.LOG").substr(test::log_header.size())) << raw.err;
  EXPECT_EQ(run_log_tool("--dir . --user jörg --count").out, "1\n");
}

}  // namespace
