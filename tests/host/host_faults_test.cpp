// The host program with the real module on a working directory that fails
// under it: read-only, or full. It starts, takes its console keys, and stops
// in order with exit code 0; what it could not write is not there, and what
// was there before is kept.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "emulator/control.h"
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
  const std::string settings = test::read_file("QD_VN.CFG");
  ASSERT_GT(test::fill_file_system(dir), 0u);

  const test::run_result result = host("--headless < " + dir + "/script.txt");

  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("QD: Vantor: Shut Down!"), std::string::npos) << result.output;
  // The changed settings have no room: the last good ones stay, and the
  // error log (with room left in its last page) says so.
  EXPECT_EQ(test::read_file("QD_VN.CFG"), settings);
  EXPECT_FALSE(test::exists("QD_VN.CFG.NEW"));
  EXPECT_NE(test::read_file("QD_LOG.LOG")
                .find("qd_vn: XW_cfg_save(): line 192: Could not write \"QD_VN.CFG\"!"),
            std::string::npos)
      << test::read_file("QD_LOG.LOG");
}

// A FIFO in place of a file the host or the module reads or writes: opening
// it never blocks, and it is taken as no file at all.
struct fifo_case {
  const char* name;
  int exit_code;
  const char* said;  // in the host's output, or in QD_LOG.LOG when exit_code is 0
};

class FifoInPlace : public test::HostFixture, public ::testing::WithParamInterface<fifo_case> {};

TEST_P(FifoInPlace, NeitherHangsNorIsRead) {
  const fifo_case& c = GetParam();
  std::string why;
  ASSERT_TRUE(emu::open_directory(dir, &why)) << why;
  unlink(c.name);
  ASSERT_EQ(mkfifo(c.name, 0600), 0);
  // A host held by the FIFO would be ended by timeout with 124.
  const test::run_result result = test::run(
      "timeout 30 " + test::host_command(dir, "--module full --no-telnet --exit-after 0"));
  EXPECT_EQ(result.exit_code, c.exit_code) << result.output;
  const std::string said = c.exit_code == 0 && std::string(c.name) == "QD_VN.CFG"
                               ? test::read_file("QD_LOG.LOG")
                               : result.output;
  EXPECT_NE(said.find(c.said), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Files, FifoInPlace,
    ::testing::Values(
        fifo_case{"QD_VN.CFG", 0,
                  "qd_vn: XW_cfg_load(): line 212: Could not open \"QD_VN.CFG\" for reading!"},
        fifo_case{"QD_VN.MCV", 0, "bbs-host: cannot read QD_VN.MCV"},
        fifo_case{"QD_VN.BIN", 0, "QD: Vantor: Shut Down!"},
        fifo_case{"ACCOUNTS.DAT", 0, "bbs-host: ACCOUNTS.DAT: not a regular file"},
        fifo_case{"BBSHOST.CFG", 1, "bbs-host: BBSHOST.CFG: not a regular file"},
        fifo_case{"AUDIT.LOG", 0, "QD: Vantor: Shut Down!"},
        fifo_case{"SSHHOST.PUB", 0, "bbs-host: SSH on 127.0.0.1:"}),
    [](const auto& info) {
      std::string name = info.param.name;
      name.erase(name.find('.'), 1);
      return name;
    });

}  // namespace
