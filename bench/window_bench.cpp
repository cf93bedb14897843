// A full redraw of the channel pane at 256 channels, in each view, against
// the floor of the same number of bare snprintf calls into a buffer (one per
// entry, and the two spacers a row of the four-column view).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench/ratio.h"
#include "common/monitor_state.h"
#include "emulator/control.h"
#include "host/majorbbs.h"
#include "window/cells.h"
#include "window/channel_views.h"

namespace {

using clock_type = std::chrono::steady_clock;

host_screen bench_record = {};

void set_up_window(int16_t view) {
  static bool ready = false;
  if (!ready) {
    ready = true;
    emu::set_channels(256);
    for (int16_t u = 0; u < 256; ++u) {
      emu::user_setup s;
      s.class_word = 2;
      s.state = static_cast<int16_t>(u % 5);
      s.user_id = "Caller" + std::to_string(u);
      s.channel = static_cast<uint16_t>(u);
      s.colour_word = 0x1E;
      emu::set_user(u, s);
    }
    channel_buffer = static_cast<uint8_t*>(allocate(4000));
    data_buffer = static_cast<uint8_t*>(allocate(4000));
    screen_handle = register_console_screen(&bench_record);
  }
  monitor_settings.data_pane_height = 5;
  monitor_settings.view = view;
  monitor_settings.channel_numbers = 0;
  monitor_settings.first_line[0] = monitor_settings.first_line[1] = 0;
}

char floor_buffer[1024];

// The bare work: one snprintf of each entry the view draws.
void bare_page(int16_t view) {
  if (view == 0) {
    for (int i = 0; i < 32; ++i) {
      std::snprintf(floor_buffer, sizeof floor_buffer, "%3d %-10.10s %-23.23s ", i + 1,
                    user_id_of(static_cast<int16_t>(i)), module_table[i % 5]->description);
    }
    return;
  }
  for (int i = 0; i < 64; ++i) {
    std::snprintf(floor_buffer, sizeof floor_buffer, "%3d %-14.14s ", i + 1,
                  user_id_of(static_cast<int16_t>(i)));
  }
  for (int r = 0; r < 32; ++r) std::snprintf(floor_buffer, sizeof floor_buffer, " ");
}

void RedrawAgainstBareFormatting(benchmark::State& state) {
  const int16_t view = static_cast<int16_t>(state.range(0));
  set_up_window(view);
  clock_type::duration module_time{}, bare_time{};
  for (auto _ : state) {
    auto t0 = clock_type::now();
    redraw_monitor();
    auto t1 = clock_type::now();
    bare_page(view);
    auto t2 = clock_type::now();
    benchmark::DoNotOptimize(floor_buffer);
    benchmark::DoNotOptimize(channel_buffer);
    module_time += t1 - t0;
    bare_time += t2 - t1;
  }
  report_against_floor(state, module_time, bare_time);
}
BENCHMARK(RedrawAgainstBareFormatting)->Arg(0)->Arg(1)->ArgNames({"view"});

}  // namespace
