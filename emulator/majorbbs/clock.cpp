// The host's clock, its one-shot timers, the host's own deadlines and the daily cleanup. The clock
// is virtual: the host program keeps it on real time, the tests move it at will, and everything due
// on the way runs in order.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <utility>

#include "emulator/console_control.h"
#include "emulator/control.h"
#include "host/majorbbs.h"

namespace {

int64_t clock_now = emu::real_time_ms();
// Due time -> routine; equal due times keep the order they were asked in.
std::multimap<int64_t, routine> timers;
// The host's own deadlines, the same way.
std::multimap<int64_t, std::function<void()>> deadlines;
int cleanup_minutes = emu::default_cleanup_minutes;
int64_t next_cleanup = -1;

// The next local time of day `cleanup_minutes` strictly after `after_ms`.
int64_t next_cleanup_after(int64_t after_ms) {
  time_t seconds = static_cast<time_t>(after_ms / 1000);
  struct tm local;
  localtime_r(&seconds, &local);
  local.tm_hour = cleanup_minutes / 60;
  local.tm_min = cleanup_minutes % 60;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  int64_t candidate = static_cast<int64_t>(mktime(&local)) * 1000;
  while (candidate <= after_ms) {
    local.tm_mday += 1;
    local.tm_isdst = -1;
    candidate = static_cast<int64_t>(mktime(&local)) * 1000;
  }
  return candidate;
}

void schedule_cleanup() { next_cleanup = next_cleanup_after(clock_now); }

}  // namespace

extern "C" void call_after(int16_t seconds, routine r) {
  if (r == nullptr) return;
  int64_t delay = seconds < 0 ? 0 : seconds;
  timers.emplace(clock_now + delay * 1000, r);
}

namespace emu {

int64_t real_time_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t clock_ms() { return clock_now; }

void set_clock_ms(int64_t ms) {
  clock_now = ms;
  schedule_cleanup();
}

void advance_ms(int64_t ms) {
  if (next_cleanup < 0) schedule_cleanup();
  const int64_t target = clock_now + (ms < 0 ? 0 : ms);
  for (;;) {
    const int64_t timer_due = timers.empty() ? INT64_MAX : timers.begin()->first;
    const int64_t deadline_due = deadlines.empty() ? INT64_MAX : deadlines.begin()->first;
    const int64_t due = std::min({timer_due, deadline_due, next_cleanup});
    if (due > target) break;
    clock_now = std::max(clock_now, due);
    // Whatever runs may draw on a screen or change who is on.
    note_screen_change();
    if (due == next_cleanup && due <= timer_due && due <= deadline_due) {
      next_cleanup = next_cleanup_after(clock_now);
      run_nightly_cleanup();
    } else if (due == timer_due) {
      routine r = timers.begin()->second;
      timers.erase(timers.begin());
      r();
    } else {
      std::function<void()> f = std::move(deadlines.begin()->second);
      deadlines.erase(deadlines.begin());
      f();
    }
  }
  clock_now = target;
}

void advance_seconds(int64_t seconds) { advance_ms(seconds * 1000); }

void set_cleanup_time(int minutes_after_midnight) {
  cleanup_minutes = minutes_after_midnight;
  schedule_cleanup();
}

size_t pending_timers() { return timers.size(); }

void at_clock(int64_t due_ms, std::function<void()> what) {
  if (what) deadlines.emplace(due_ms, std::move(what));
}

int64_t next_clock_due_ms() {
  if (next_cleanup < 0) schedule_cleanup();
  const int64_t timer_due = timers.empty() ? INT64_MAX : timers.begin()->first;
  const int64_t deadline_due = deadlines.empty() ? INT64_MAX : deadlines.begin()->first;
  return std::min({timer_due, deadline_due, next_cleanup});
}

}  // namespace emu
