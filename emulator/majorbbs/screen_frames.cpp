// The console's frames: a change noted anywhere in the host marks the
// screen, and the end of the turn takes one frame for every front end, at
// most one a frame interval, so that an idle console costs nothing and a
// busy one is looked at no more than the front ends can show.
#include "emulator/majorbbs/screen_frames.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "emulator/console_control.h"
#include "emulator/control.h"
#include "emulator/host_loop.h"
#include "emulator/majorbbs/main_screen.h"
#include "host/majorbbs.h"

namespace {

std::vector<emu::screen_watcher> watchers;
uint64_t generation = 1;
uint64_t looked_at = 0;    // the generation the last frame saw
bool key_pressed = false;  // since the last frame
int64_t last_look_ms = INT64_MIN / 2;
int64_t tick_due_ms = INT64_MAX;  // when a time the main screen shows ticks over
uint8_t last_frame[emu::max_console_bytes];
emu::console_size last_size;
bool have_frame = false;  // the watchers were given last_frame, of last_size

bool anyone_watching() {
  for (const emu::screen_watcher& w : watchers)
    if (w.watching()) return true;
  return false;
}

// The screen as it is now, to every front end when it differs from the
// last frame they were given.
void take_frame(int64_t now) {
  looked_at = generation;
  last_look_ms = now;
  key_pressed = false;
  const uint8_t* cells = emu::active_screen_cells();
  const emu::console_size size = emu::console_size_now();
  tick_due_ms =
      emu::active_screen() == emu::main_screen ? main_screen::next_change_ms(now) : INT64_MAX;
  if (cells == nullptr ||
      (have_frame && size == last_size && std::memcmp(cells, last_frame, size.bytes()) == 0))
    return;
  std::memcpy(last_frame, cells, size.bytes());
  last_size = size;
  have_frame = true;
  for (const emu::screen_watcher& w : watchers) w.show(last_frame);
}

}  // namespace

namespace emu {

void add_screen_watcher(screen_watcher watcher) {
  watchers.push_back(std::move(watcher));
  have_frame = false;  // the new one has seen nothing yet
  note_screen_change();
}

void note_screen_change() { ++generation; }

void note_key_change() {
  note_screen_change();
  key_pressed = true;
}

uint64_t screen_generation() { return generation; }

void serve_screen_watchers() {
  if (!anyone_watching()) return;
  const int64_t now = clock_ms();
  const bool changed = looked_at != generation || now >= tick_due_ms || !have_frame;
  if (changed && !key_pressed && now - last_look_ms < frame_interval_ms) {
    wake_by(last_look_ms + frame_interval_ms);
    return;
  }
  if (changed) take_frame(now);
  if (tick_due_ms != INT64_MAX) wake_by(tick_due_ms);
}

}  // namespace emu
