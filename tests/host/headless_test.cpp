// The host program's headless console: keys, waits and snapshots read from
// standard input while the host runs, with the real module loaded.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "emulator/console_size.h"
#include "tests/support/cell_readers.h"
#include "tests/support/fixture.h"

namespace {

void put(std::string& cells, int column, int row, const std::string& text, uint8_t attribute) {
  for (size_t i = 0; i < text.size(); ++i) {
    cells[row * screen_row_bytes + (column + i) * cell_bytes] = text[i];
    cells[row * screen_row_bytes + (column + i) * cell_bytes + 1] = static_cast<char>(attribute);
  }
}

class HeadlessTest : public test::HostFixture {
 protected:
  test::run_result host(const std::string& script, const std::string& variant = "full") {
    // Written by a relative name but redirected from dir below, so the test's current directory
    // must be dir.
    test::write_file("script.txt", script);
    return test::run(test::host_command(dir, "--headless --no-telnet --module " + variant +
                                                 " --channels 16 < " + dir + "/script.txt"));
  }
};

// What the window shows after ALT-V, Up and Down on an idle 16-channel host.
std::string idle_window(const std::string& image) {
  std::string cells = image;
  // Sixteen rows for the 16 channels that host() asks for: row 3 is labelled 1 and row 18 is
  // labelled 16. The left half starts at column 1 and the right half at column 40.
  for (int r = 3; r <= 18; ++r) {
    char left[48];
    snprintf(left, sizeof left, "%3d ---------- ----------------------- ", r - 2);
    put(cells, 1, r, left, 23);
    put(cells, 40, r, " -- ---------- ----------------------- ", 23);
  }
  for (int r = 20; r <= 22; ++r) {
    // The blanks go first, since the second put overwrites part of them. Its text has 18
    // characters, so columns 1 to 18 end with attribute 11, spaces included, and the rest of the
    // row keeps 7.
    put(cells, 1, r, std::string(78, ' '), 7);
    put(cells, 1, r, "          \xB3  \xB3   \xB3", 11);
  }
  put(cells, 1, 23, std::string(78, ' '), 7);
  // Unlike the rows above, the dashes here keep attribute 7 and just the bars in columns 11, 14
  // and 18 have 11, so the row is put together piece by piece.
  put(cells, 1, 23, "----------", 7);
  put(cells, 11, 23, "\xB3", 11);
  put(cells, 12, 23, "--", 7);
  put(cells, 14, 23, "\xB3", 11);
  put(cells, 15, 23, "---", 7);
  put(cells, 18, 23, "\xB3", 11);
  put(cells, 19, 23, "Starting Monitor", 15);
  return cells;
}

TEST_F(HeadlessTest, AltVBringsTheMonitorUpAndTheSnapshotHoldsItsCells) {
  const auto result = host(
      "wait 1.5\nsnapshot main.bin\nALT-V\nUP\nDOWN\nsnapshot window.bin\n"
      "ESC\nsnapshot after.bin\nquit\n");
  ASSERT_EQ(result.exit_code, 0) << result.output;
  const std::string image = test::read_file(std::string(VANTOR_BINARY_DIR) + "/share/QD_VN.BIN");
  ASSERT_EQ(image.size(), size_t{screen_bytes});
  const std::string window = test::read_file("window.bin");
  ASSERT_EQ(window.size(), size_t{screen_bytes});
  std::string expected = idle_window(image);
  // The status row's time: " HH:MM:SS " in attribute 63.
  for (int c = 1; c <= 10; ++c) {
    expected[last_row * screen_row_bytes + c * cell_bytes] =
        window[last_row * screen_row_bytes + c * cell_bytes];
    expected[last_row * screen_row_bytes + c * cell_bytes + 1] = 63;
  }
  EXPECT_EQ(window[last_row * screen_row_bytes + cell_bytes], ' ');
  EXPECT_EQ(window[last_row * screen_row_bytes + 4 * cell_bytes], ':');
  for (int r = 0; r < screen_rows; ++r) {
    EXPECT_EQ(window.substr(r * screen_row_bytes, screen_row_bytes),
              expected.substr(r * screen_row_bytes, screen_row_bytes))
        << "row " << r;
  }
  const std::string main = test::read_file("main.bin");
  const std::string after = test::read_file("after.bin");
  ASSERT_EQ(main.size(), size_t{screen_bytes});
  EXPECT_EQ(after.size(), size_t{screen_bytes});
  EXPECT_NE(main, window);
  std::string text;
  for (int i = 0; i < screen_bytes; i += cell_bytes) text += after[i];
  EXPECT_NE(text.find("QD: Vantor: Installed!"), std::string::npos);
}

// With --console-size the snapshots hold the console's cells at that size:
// the main screen across all of it, the monitor window's 80x25 at the top
// left with the rest blank.
TEST_F(HeadlessTest, ASnapshotOfALargerConsoleHoldsItsWholeSize) {
  test::write_file("script.txt", "wait 1.5\nsnapshot main.bin\nALT-V\nsnapshot window.bin\n");
  const auto result = test::run(test::host_command(
      dir, "--headless --no-telnet --console-size 132x50 < " + dir + "/script.txt"));
  ASSERT_EQ(result.exit_code, 0) << result.output;
  const emu::console_size size{132, 50};
  const std::string main = test::read_file("main.bin"), window = test::read_file("window.bin");
  ASSERT_EQ(main.size(), size_t(size.bytes()));
  ASSERT_EQ(window.size(), size_t(size.bytes()));
  auto row = [&](const std::string& cells, int r, int from, int to) {
    std::string text;
    for (int c = from; c <= to; ++c) text += cells[r * size.row_bytes() + c * cell_bytes];
    return text;
  };
  EXPECT_NE(row(main, 0, 80, 131).find("Channels in use: 0 of 16"), std::string::npos)
      << row(main, 0, 0, 131);
  EXPECT_NE(row(main, 47, 0, 131).find("ALT-V"), std::string::npos) << row(main, 47, 0, 131);
  EXPECT_NE(row(window, 1, 0, 79).find("Monitor Window"), std::string::npos);
  for (int r = 0; r < size.rows; ++r)
    EXPECT_EQ(row(window, r, r < screen_rows ? 80 : 0, 131).find_first_not_of(' '),
              std::string::npos)
        << "row " << r;
}

TEST_F(HeadlessTest, AConsoleSizeOutsideItsRangeOrFormIsRefused) {
  for (const char* value :
       {"79x25", "80x24", "256x50", "80x101", "132", "132x50x", "x", "-80x25", "132X50"}) {
    const auto result = test::run(test::host_command(
        dir, std::string("--headless --no-telnet --console-size '") + value + "' </dev/null"));
    EXPECT_NE(result.exit_code, 0) << value;
    EXPECT_NE(result.output.find(std::string("--console-size: \"") + value + "\""),
              std::string::npos)
        << result.output;
    EXPECT_FALSE(test::exists("AUDIT.LOG")) << value << ": the host started";
  }
}

TEST_F(HeadlessTest, KeysByNameNumberAndCharacter) {
  const auto result =
      host("wait 1.5\n0x2F00\nalt-l\n?\nsnapshot help.bin\n27\nL\nsnapshot off.bin\n");
  ASSERT_EQ(result.exit_code, 0) << result.output;
  const std::string help = test::read_file("help.bin");
  ASSERT_EQ(help.size(), size_t{screen_bytes});
  const auto* help_cells = reinterpret_cast<const uint8_t*>(help.data());
  EXPECT_NE(test::row_text(help_cells, 7).find("Vantor Help"), std::string::npos);
  EXPECT_EQ(test::row_text(help_cells, 24, 31, 47), " Logging to Disk ");
  const std::string off = test::read_file("off.bin");
  ASSERT_EQ(off.size(), size_t{screen_bytes});
  EXPECT_EQ(static_cast<uint8_t>(off[last_row * screen_row_bytes + 31 * cell_bytes]), 0xCD);
  EXPECT_EQ(static_cast<uint8_t>(off[last_row * screen_row_bytes + 31 * cell_bytes + 1]), 27);
}

TEST_F(HeadlessTest, UnreadableLinesAreReportedAndTheHostGoesOn) {
  const auto result = host(
      "wait 1.5\nbogus words\nsnapshot ../outside.bin\nsnapshot /tmp/x.bin\n"
      "wait soon\n0x10000\nALT-V\nsnapshot ok.bin\n");
  ASSERT_EQ(result.exit_code, 0) << result.output;
  for (int line = 2; line <= 6; ++line) {
    const std::string complaint = "headless: line " + std::to_string(line) + ": ";
    EXPECT_NE(result.output.find(complaint), std::string::npos) << result.output;
  }
  EXPECT_EQ(result.output.find("headless: line 7"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("must not leave the working directory"), std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("must be relative to the working directory"), std::string::npos)
      << result.output;
  EXPECT_FALSE(test::exists(dir + "/../outside.bin"));
  EXPECT_EQ(test::read_file("ok.bin").size(), size_t{screen_bytes});
}

// Snapshot paths are resolved beneath the working directory: a link inside it
// may be followed, none that leads out, and a FIFO is not waited on.
TEST_F(HeadlessTest, SnapshotsFollowNoLinkOutOfTheWorkingDirectory) {
  namespace fs = std::filesystem;
  char outside_template[] = "/tmp/vantor-outside-XXXXXX";
  ASSERT_NE(mkdtemp(outside_template), nullptr);
  const std::string outside = outside_template;
  fs::create_symlink(outside, "sub");
  fs::create_symlink(outside + "/file.bin", "link.bin");
  fs::create_directory("real");
  fs::create_symlink("real", "inner");
  ASSERT_EQ(mkfifo("pipe.bin", 0600), 0);

  const auto result = host(
      "wait 1.5\nsnapshot sub/snap.bin\nsnapshot link.bin\nsnapshot pipe.bin\n"
      "snapshot inner/ok.bin\n");
  ASSERT_EQ(result.exit_code, 0) << result.output;
  for (const std::string complaint :
       {"headless: line 2: snapshot \"sub/snap.bin\": the path leads out of the working directory",
        "headless: line 3: snapshot \"link.bin\": the path leads out of the working directory",
        "headless: line 4: snapshot \"pipe.bin\": not a regular file"}) {
    EXPECT_NE(result.output.find(complaint), std::string::npos) << result.output;
  }
  EXPECT_TRUE(fs::is_empty(outside)) << "nothing written outside";
  EXPECT_EQ(test::read_file("real/ok.bin").size(), size_t{screen_bytes})
      << "a link inside is followed";
  fs::remove_all(outside);
}

// A hard link in the snapshot's place names a file outside as well: the
// snapshot replaces the name and leaves that file as it was.
TEST_F(HeadlessTest, ASnapshotReplacesAHardLinkInsteadOfWritingThroughIt) {
  char outside_template[] = "/tmp/vantor-outside-XXXXXX";
  ASSERT_NE(mkdtemp(outside_template), nullptr);
  const std::string outside = std::string(outside_template) + "/precious.txt";
  test::write_file(outside, "the sysop's own file\n");
  ASSERT_EQ(link(outside.c_str(), "shot.bin"), 0);

  const auto result = host("wait 1.5\nsnapshot shot.bin\n");
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(test::read_file(outside), "the sysop's own file\n");
  EXPECT_EQ(test::read_file("shot.bin").size(), size_t{screen_bytes});
  EXPECT_FALSE(test::exists("shot.bin.NEW"));
  std::filesystem::remove_all(outside_template);
}

// A line or value in a message is cut to a readable length, and its control
// bytes are shown escaped rather than sent to the sysop's terminal.
TEST_F(HeadlessTest, ComplaintsShowLinesCutAndEscaped) {
  const std::string long_line(5000, 'x');
  const auto result = host("bogus\x1b[2J" + long_line + "\nwait \x07soon\n");
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("headless: line 1: cannot read \"bogus\\x1B[2J" +
                               std::string(60 - 9, 'x') + "...\": not a key"),
            std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("not \"\\x07soon\""), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find('\x1b'), std::string::npos);
  EXPECT_EQ(result.output.find('\x07'), std::string::npos);
  EXPECT_LT(result.output.size(), 1000u);
}

TEST_F(HeadlessTest, EndOfInputShutsTheHostDownInOrder) {
  const auto result = host("wait 1.5\n");
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_TRUE(test::exists("QD_VN.CFG"));  // written by the module's shutdown
}

// Input that never ends and never breaks into lines (/dev/zero) is read a
// turn's worth at a time: the host still keeps its time and ends when told.
TEST_F(HeadlessTest, EndlessInputLeavesTheHostItsTurns) {
  const auto result =
      test::run("timeout -k 5 60 " +
                test::host_command(dir, "--headless --no-telnet --exit-after 1") + " < /dev/zero");
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_TRUE(test::exists("QD_VN.CFG"));  // written by the module's shutdown
}

}  // namespace
