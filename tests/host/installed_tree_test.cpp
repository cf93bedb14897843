// The tree `cmake --install` makes, moved after installing: its programs find
// their libraries and the module's builds relative to themselves, the host
// writes the same defaults the tree carries under share/vantor, and the unit
// names the program where it was installed.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/fixture.h"

namespace {

class InstalledTree : public test::HostFixture {};

TEST_F(InstalledTree, RunsWhereverItIsMoved) {
  const std::string prefix = dir + "/installed";
  const test::run_result installed =
      test::run("cmake --install " + std::string(VANTOR_BINARY_DIR) + " --prefix " + prefix);
  ASSERT_EQ(installed.exit_code, 0) << installed.output;
  EXPECT_NE(test::read_file(prefix + "/lib/systemd/system/bbs-host.service")
                .find("\nExecStart=" + prefix + "/bin/bbs-host --dir /var/lib/bbs-host\n"),
            std::string::npos);

  const std::string moved = dir + "/moved";
  ASSERT_EQ(std::rename(prefix.c_str(), moved.c_str()), 0);
  for (const char* module : {"full", "plain"}) {
    const std::string work = dir + "/work-" + module;
    const test::run_result r = test::run(
        "env -u LD_LIBRARY_PATH " + moved + "/bin/bbs-host --dir " + work + " --module " + module +
        " --log-to-disk" + " --listen 127.0.0.1:0 --ssh 127.0.0.1:0 --exit-after 2 </dev/null");
    EXPECT_EQ(r.exit_code, 0) << module << ": " << r.output;
    EXPECT_NE(r.output.find("QD: Vantor: Installed!"), std::string::npos) << module << r.output;
    for (const char* bundled : {"QD_VN.MDF", "QD_VN.MCV", "GALETL.MDF", "BBSHOST.CFG", "QD_VN.BIN"})
      EXPECT_EQ(test::read_file(work + "/" + bundled),
                test::read_file(moved + "/share/vantor/" + bundled))
          << bundled;
  }
  const test::run_result log =
      test::run(moved + "/bin/vantor-log --count --dir " + dir + "/work-full");
  EXPECT_EQ(log.exit_code, 0) << log.output;
  EXPECT_NE(log.output, "0\n") << "the module's start is logged";
}

// The service's sandbox, as systemd rates it without a running system: the
// README promises "OK" or better (an exposure of 3.0 at most).
TEST_F(InstalledTree, TheServiceUnitRatesOkOrBetter) {
  if (test::run("command -v systemd-analyze >/dev/null").exit_code != 0)
    GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd)";
  const test::run_result r = test::run("systemd-analyze security --offline=true " +
                                       std::string(VANTOR_SOURCE_DIR) + "/docs/bbs-host.service");
  const std::string overall = "Overall exposure level for bbs-host.service: ";
  const size_t at = r.output.find(overall);
  ASSERT_NE(at, std::string::npos) << r.output;
  const double exposure = std::atof(r.output.c_str() + at + overall.size());
  EXPECT_GT(exposure, 0.0) << r.output.substr(at);
  EXPECT_LE(exposure, 3.0) << r.output.substr(at);
}

}  // namespace
