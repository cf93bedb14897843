// A bbs-host of the test's own, in a working directory below the test's:
// the test starts it with the options it needs; it is stopped at the end.
#pragma once

#include <string>

#include "tests/support/fixture.h"
#include "tools/common/loopback_host.h"

namespace test {

class HostProcessFixture : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    bbs = loopback::make_working_dir(dir + "/bbsXXXXXX");
    ASSERT_FALSE(bbs.empty());
  }
  void TearDown() override {
    if (host.pid > 0) loopback::stop_host(host.pid);
    HostFixture::TearDown();
  }
  std::string bbs;  // the host's working directory
  loopback::host_process host;
};

}  // namespace test
