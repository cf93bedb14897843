// Callers over SSH as well as telnet: the callers' fixture with the host's
// SSH listener on a free loopback port.
#pragma once

#include <cstdint>
#include <string>

#include "emulator/ssh/ssh_server.h"
#include "tests/callers/callers_fixture.h"

namespace test {

class SshCallersFixture : public CallersFixture {
 protected:
  void SetUp() override {
    CallersFixture::SetUp();
    std::string error;
    ASSERT_TRUE(emu::start_ssh("127.0.0.1", 0, &error)) << error;
    ssh_port = emu::ssh_port();
    ASSERT_NE(ssh_port, 0);
  }
  void TearDown() override {
    emu::stop_ssh();
    CallersFixture::TearDown();
  }

  uint16_t ssh_port = 0;
};

}  // namespace test
