// A key pressed on one attached console until every attached console has the
// frame it brought: two consoles on the socket of a real bbs-host, the key
// sent by the first. A key after a quiet moment, and keys back to back (a
// key's frame is not held back for the frame interval), on an 80x25
// console and on the largest (255x100, a frame of 51000 bytes of cells);
// the counters give the worst seen, which must stay within one frame
// interval (33 ms).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "emulator/console_control.h"
#include "emulator/console_socket/protocol.h"
#include "emulator/keys.h"
#include "tools/common/loopback_host.h"

namespace {

using clock_type = std::chrono::steady_clock;

// One attached console, speaking the protocol by hand.
struct console {
  int fd = -1;
  console_link::reader in{console_link::sender::host};
  int frames = 0;

  bool open(const std::string& dir) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = dir + "/" + console_link::socket_name;
    if (fd < 0 || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      return false;
    return send(console_link::encode_hello());
  }
  bool send(const std::string& bytes) {
    return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // Takes what arrived within `ms`; false when the host went away.
  bool take(int ms) {
    pollfd ready = {fd, POLLIN, 0};
    if (::poll(&ready, 1, ms) <= 0) return true;
    char chunk[16384];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got <= 0) return false;
    in.push(chunk, static_cast<size_t>(got));
    console_link::message m;
    while (in.next(&m))
      if (m.type == console_link::kind::frame) ++frames;
    return !in.failed();
  }
  // Waits (at most a second) for a frame after the `seen` so far.
  bool frame_after(int seen) {
    const auto deadline = clock_type::now() + std::chrono::seconds(1);
    while (frames <= seen && clock_type::now() < deadline)
      if (!take(5)) return false;
    return frames > seen;
  }
  void drain() {
    while (true) {
      const int before = frames;
      if (!take(100) || frames == before) return;
    }
  }
};

// The host and its two consoles, for the whole run.
struct attached_host {
  std::string dir;
  loopback::host_process host;
  console first, second;
  bool ready = false;

  explicit attached_host(const char* console_size) {
    dir = loopback::make_working_dir("/tmp/vantor-console-bench-XXXXXX");
    if (dir.empty()) return;
    host = loopback::start_host("vantor-bench", dir, {"--no-ssh", "--console-size", console_size});
    ready = host.port != 0 && first.open(dir) && second.open(dir) && first.frame_after(0) &&
            second.frame_after(0);
    first.drain();
    second.drain();
  }
  ~attached_host() {
    if (host.pid > 0) loopback::stop_host(host.pid);
    if (!dir.empty()) std::system(("rm -rf " + dir).c_str());
  }
};

attached_host& shared_host(bool largest) {
  if (largest) {
    static attached_host h("255x100");
    return h;
  }
  static attached_host h("80x25");
  return h;
}

// ALT-V brings the monitor up, Esc the main screen back: every key a new
// screen.
void press_keys(benchmark::State& state, bool quiet_first) {
  attached_host& h = shared_host(state.range(0) != 0);
  if (!h.ready) {
    state.SkipWithError("no host with two attached consoles");
    return;
  }
  const uint16_t keys[] = {emu::alt_letter_code('V'), 27};
  double worst_ms = 0;
  int pressed = 0;
  for (auto _ : state) {
    if (quiet_first)
      std::this_thread::sleep_for(std::chrono::milliseconds(emu::frame_interval_ms + 10));
    const int first_seen = h.first.frames, second_seen = h.second.frames;
    const auto sent = clock_type::now();
    h.first.send(console_link::encode_key(keys[pressed++ % 2]));
    if (!h.first.frame_after(first_seen) || !h.second.frame_after(second_seen)) {
      state.SkipWithError("a console got no frame");
      return;
    }
    const double ms = std::chrono::duration<double, std::milli>(clock_type::now() - sent).count();
    worst_ms = std::max(worst_ms, ms);
    state.SetIterationTime(ms / 1000);
  }
  state.counters["worst_ms"] = worst_ms;
  state.counters["frame_interval_ms"] = static_cast<double>(emu::frame_interval_ms);
}

void BM_KeyAfterAQuietMomentReachesEveryConsole(benchmark::State& state) {
  press_keys(state, true);
}
void BM_KeysBackToBackReachEveryConsole(benchmark::State& state) { press_keys(state, false); }

// The argument: 0 for an 80x25 console, 1 for the largest.
BENCHMARK(BM_KeyAfterAQuietMomentReachesEveryConsole)
    ->ArgName("largest")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100);
BENCHMARK(BM_KeysBackToBackReachEveryConsole)
    ->ArgName("largest")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

}  // namespace
