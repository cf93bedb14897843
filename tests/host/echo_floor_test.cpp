// vantor-echo-floor, the load benchmark's floor, as the benchmark runs it: a
// process of its own on a free loopback port. Its figures are only a floor
// if it does the same fan-out as the host's teleconference groups.
#include <unistd.h>

#include <array>
#include <functional>
#include <string>

#include "tests/support/fixture.h"
#include "tests/support/wait.h"
#include "tools/common/loopback_host.h"

namespace {

class EchoFloor : public test::HostFixture {
 protected:
  void TearDown() override {
    for (int fd : clients)
      if (fd >= 0) ::close(fd);
    if (floor.pid > 0) loopback::stop_host(floor.pid);
    test::HostFixture::TearDown();
  }
  // Reads every client until `done` (wait_until: the floor is a real process).
  bool read_until(const std::function<bool()>& done) {
    return test::wait_until(test::deadline_in(), [&] {
      for (size_t k = 0; k < clients.size(); ++k)
        if (clients[k] >= 0) loopback::receive(clients[k], texts[k]);
      return done();
    });
  }
  loopback::host_process floor;
  std::array<int, 5> clients{-1, -1, -1, -1, -1};
  std::array<loopback::telnet_text, 5> texts;
};

TEST_F(EchoFloor, EachLineGoesToItsSenderAndTheOtherThreeOfItsGroupOnly) {
  floor = loopback::start_floor("echo floor test", dir, 3);
  ASSERT_NE(floor.port, 0);
  // In order of arrival: the first four are a group, the fifth starts the
  // next. Each is taken (its own line echoed) before the next connects.
  for (size_t k = 0; k < clients.size(); ++k) {
    clients[k] = loopback::connect_to(floor.port);
    ASSERT_GE(clients[k], 0);
    const std::string probe = "probe " + std::to_string(k) + "\r\n";
    ASSERT_TRUE(loopback::send_all(clients[k], probe));
    ASSERT_TRUE(read_until([&] { return texts[k].text.find(probe) != std::string::npos; }));
  }
  auto got = [&](size_t k, const char* line) {
    return texts[k].text.find(line) != std::string::npos;
  };
  // A line in two pieces is one line; it reaches the sender and its group.
  ASSERT_TRUE(loopback::send_all(clients[1], "from the first gr"));
  ASSERT_TRUE(loopback::send_all(clients[1], "oup\r\n"));
  ASSERT_TRUE(read_until([&] {
    for (size_t k = 0; k < 4; ++k)
      if (!got(k, "from the first group\r\n")) return false;
    return true;
  }));
  ASSERT_TRUE(loopback::send_all(clients[4], "from the second group\r\n"));
  ASSERT_TRUE(read_until([&] { return got(4, "from the second group\r\n"); }));
  // The floor serves its clients on one thread and each stream keeps its
  // order: once the first group has a line sent after all that, whatever
  // the floor sent any of them before has arrived.
  ASSERT_TRUE(loopback::send_all(clients[0], "the first group's last\r\n"));
  ASSERT_TRUE(read_until([&] {
    for (size_t k = 0; k < 4; ++k)
      if (!got(k, "the first group's last\r\n")) return false;
    return true;
  }));
  EXPECT_FALSE(got(4, "from the first group"));
  for (size_t k = 0; k < 4; ++k) EXPECT_FALSE(got(k, "from the second group")) << k;
  EXPECT_TRUE(got(0, "probe 3\r\n")) << "the group's own lines reach each other";
  EXPECT_FALSE(got(0, "probe 4"));
}

}  // namespace
