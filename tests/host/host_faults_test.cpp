// The host program with the real module on a working directory that fails
// under it: read-only, or full. It starts, takes its console keys, and stops
// in order with exit code 0; what it could not write is simply not there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/fixture.h"
#include "tests/support/mounts.h"

namespace {

class HostFaults : public test::HostFixture {
 protected:
  void TearDown() override {
    if (chdir("/") != 0) ADD_FAILURE() << "cannot leave the working directory";
    if (mounted) test::unmount(dir);
    HostFixture::TearDown();
  }
  // A tmpfs of `bytes` as the working directory, given the default files and
  // the settings of one short run of the host.
  bool prepare(size_t bytes) {
    if (!test::mount_tmpfs(dir, bytes, &why)) return false;
    mounted = true;
    if (!emu::open_directory(dir, &why)) return false;
    const test::run_result first = host("--exit-after 0");
    if (first.exit_code != 0) {
      why = "the first run failed: " + first.output;
      return false;
    }
    return true;
  }
  test::run_result host(const std::string& arguments) {
    return test::run(test::host_command(dir, "--module full --channels 16 " + arguments));
  }
  // Keys that change every saved setting of the window, then a snapshot.
  static void write_script() {
    test::write_file("script.txt", "wait 1.5\nALT-V\nL\nt\nh\nUP\nsnapshot shot.bin\nESC\nquit\n");
  }

  bool mounted = false;
  std::string why;
};

TEST_F(HostFaults, ReadOnlyWorkingDirectory) {
  if (!prepare(256 * 1024)) GTEST_SKIP() << "cannot mount a tmpfs here: " << why;
  write_script();
  const std::string settings = test::read_file("QD_VN.CFG");
  const std::string errors = test::read_file("QD_LOG.LOG");
  ASSERT_TRUE(test::remount(dir, true, &why)) << why;

  const test::run_result result = host("--headless < " + dir + "/script.txt");

  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("QD: Vantor: Installed!"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("QD: Vantor: Shut Down!"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("headless: line 7: snapshot \"shot.bin\": Read-only file system"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(test::read_file("QD_VN.CFG"), settings) << "nothing could be saved";
  EXPECT_EQ(test::read_file("QD_LOG.LOG"), errors) << "nor any error written";
  EXPECT_FALSE(test::exists("QD_VN.LOG"));
}

TEST_F(HostFaults, FullWorkingDirectory) {
  if (!prepare(64 * 1024)) GTEST_SKIP() << "cannot mount a tmpfs here: " << why;
  write_script();
  ASSERT_GT(test::fill_file_system(dir), 0u);

  const test::run_result result = host("--headless < " + dir + "/script.txt");

  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("QD: Vantor: Shut Down!"), std::string::npos) << result.output;
  // The settings file is rewritten in the room its old contents leave: the
  // changed settings survive a full disk.
  const std::string settings = test::read_file("QD_VN.CFG");
  const size_t block = settings.find(":\n", settings.find("Thank you.")) + 2;
  ASSERT_EQ(settings.size(), block + 12u) << "seven lines and the 12 saved bytes";
  EXPECT_EQ(settings.substr(block, 2), std::string("\1\0", 2)) << "logging on";
  EXPECT_EQ(settings.substr(block + 2, 2), std::string("\1\0", 2)) << "four-column view";
  EXPECT_EQ(settings.substr(block + 4, 2), std::string("\1\0", 2)) << "channel numbers";
  EXPECT_EQ(settings.substr(block + 10, 2), std::string("\6\0", 2)) << "six rows";
}

}  // namespace
