// The host's loop: one libuv loop on the host's thread, the pollers it runs
// every turn, and the turn itself.
#include "emulator/host_loop.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "emulator/control.h"
#include "emulator/majorbbs/screen_frames.h"

namespace {

std::vector<std::function<void()>> pollers;
int64_t wake_due = INT64_MAX;  // the earliest a poller asked for this turn

}  // namespace

namespace emu {

uv_loop_t* host_loop() {
  static uv_loop_t* const loop = uv_default_loop();
  return loop;
}

void add_poller(std::function<void()> poller) { pollers.push_back(std::move(poller)); }

void poll() {
  // What the sockets and workers have for the host, without waiting.
  uv_run(host_loop(), UV_RUN_NOWAIT);
  serve_turn();
}

void serve_turn() {
  wake_due = INT64_MAX;
  // A poller may add another; index rather than iterate.
  for (size_t i = 0; i < pollers.size(); ++i) pollers[i]();
  advance_ms(0);
  serve_screen_watchers();
}

void wake_by(int64_t due_ms) { wake_due = std::min(wake_due, due_ms); }

int64_t next_due_ms() { return std::min(wake_due, next_clock_due_ms()); }

void wait_for_events(int timeout_ms) {
  static uv_timer_t wake;
  static const bool made = uv_timer_init(host_loop(), &wake) == 0;
  if (!made || timeout_ms <= 0) {
    uv_run(host_loop(), UV_RUN_NOWAIT);
    return;
  }
  uv_update_time(host_loop());  // the wait counts from now, not from the last turn
  // libuv runs the timers due before it waits: a one-shot wake that came due
  // on the way in would leave the wait with no end. Repeating, it is there
  // for the wait however late the loop looks.
  const auto ms = static_cast<uint64_t>(timeout_ms);
  uv_timer_start(
      &wake, [](uv_timer_t*) {}, ms, ms);
  uv_run(host_loop(), UV_RUN_ONCE);
  uv_timer_stop(&wake);
}

void close_handles() { uv_run(host_loop(), UV_RUN_NOWAIT); }

}  // namespace emu
