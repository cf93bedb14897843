// The real bbs-host, started from a shell whose umask lets others read new
// files: what it and the module create in the working directory (the
// folders, the bundled defaults, the error log, the audit trail, the
// settings, a headless snapshot of the monitor window, the SSH host key) is
// readable by its owner only, and a file already there keeps its mode.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/fixture.h"

namespace {

class PrivateFiles : public test::HostFixture {};

unsigned mode_of(const std::string& name) {
  struct stat st {};
  EXPECT_EQ(stat(name.c_str(), &st), 0) << name;
  return st.st_mode & 0777;
}

TEST_F(PrivateFiles, WhatTheHostCreatesIsTheOwnersOnly) {
  test::write_file("script.txt", "wait 2\nALT-V\nwait 1\nsnapshot shot.bin\nquit\n");
  test::write_file("AUDIT.LOG", "");
  ASSERT_EQ(chmod("AUDIT.LOG", 0640), 0);  // the sysop's own choice stays
  const test::run_result r =
      test::run("umask 022; " + test::host_command(dir, "--headless --no-telnet --channels 4 < " +
                                                            dir + "/script.txt"));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(mode_of("shot.bin"), 0600u);
  EXPECT_EQ(mode_of("QD_LOG.LOG"), 0600u) << "no settings yet: the first start's error line";
  EXPECT_EQ(mode_of("QD_VN.CFG"), 0600u);
  EXPECT_EQ(mode_of("AUDIT.LOG"), 0640u);
  EXPECT_EQ(mode_of("SSHHOST.KEY"), 0600u);
  EXPECT_EQ(mode_of("SSHHOST.PUB"), 0644u) << "the public half, for callers' known_hosts";
  EXPECT_NE(test::read_file("AUDIT.LOG").find("QD: "), std::string::npos);
}

TEST_F(PrivateFiles, UnderAServicesUmaskThePublicKeyIsStillReadableByAll) {
  const test::run_result r =
      test::run("umask 077; " + test::host_command(dir, "--headless --no-telnet < /dev/null"));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(mode_of("SSHHOST.PUB"), 0644u) << "callers' clients read it";
  EXPECT_EQ(mode_of("SSHHOST.KEY"), 0600u);
  EXPECT_EQ(mode_of("BBSHOST.LCK"), 0600u);
}

TEST_F(PrivateFiles, AWorkingDirectoryTheHostMakesIsTheOwnersOnly) {
  const std::string made = dir + "/new/run";
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  const test::run_result r =
      test::run("umask 000; " + test::host_command(made, "--headless --no-telnet < /dev/null"));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(mode_of(dir + "/new"), 0700u) << "every folder made on the way";
  EXPECT_EQ(mode_of(made), 0700u);
  for (const char* bundled : {"QD_VN.MCV", "QD_VN.MDF", "GALETL.MDF", "QD_VN.BIN", "BBSHOST.CFG"})
    EXPECT_EQ(mode_of(made + "/" + bundled), 0600u) << bundled;
  EXPECT_EQ(mode_of(dir), 0755u) << "the folder that was there keeps its mode";
  ASSERT_EQ(chmod(made.c_str(), 0750), 0);  // the sysop's own choice stays
  ASSERT_EQ(test::run(test::host_command(made, "--headless --no-telnet < /dev/null")).exit_code, 0);
  EXPECT_EQ(mode_of(made), 0750u);
}

// A working directory others may write is the host's to use, but it says
// so: the sysop's own modes (0750 above) pass without a word.
TEST_F(PrivateFiles, AWorkingDirectoryOthersMayWriteIsWarnedOf) {
  const struct {
    mode_t mode;
    bool warned;
  } cases[] = {{0777, true}, {01777, true}, {0770, true}, {0755, false}, {0700, false}};
  for (const auto& c : cases) {
    ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
    const test::run_result r =
        test::run(test::host_command(dir, "--no-telnet --no-ssh --exit-after 0"));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
    EXPECT_EQ(r.output.find("bbs-host: warning: " + dir + " is writable by others (mode " + mode +
                            ")") != std::string::npos,
              c.warned)
        << mode << ": " << r.output;
  }
}

}  // namespace
