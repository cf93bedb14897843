// A full redraw of the channel pane at 256 channels, in each view, against
// the floor of the same work done bare: one snprintf of each entry (and of
// the two spacers a row of the four-column view) stored as cells, the copy
// of the pane's rows onto the screen, and the clock's text on the status
// row. The benchmark sets every option the redraw reads, so that it measures
// the same whatever ran before it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/ratio.h"
#include "common/monitor_state.h"
#include "emulator/control.h"
#include "host/majorbbs.h"
#include "window/cells.h"
#include "window/channel_views.h"
#include "window/layout.h"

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
      s.class_word = class_on_line;
      s.state = static_cast<int16_t>(u % 5);
      s.user_id = "Caller" + std::to_string(u);
      s.channel = static_cast<uint16_t>(u);
      s.colour_word = 0x1E;
      emu::set_user(u, s);
    }
    channel_buffer = static_cast<uint8_t*>(allocate(screen_bytes));
    data_buffer = static_cast<uint8_t*>(allocate(screen_bytes));
    screen_handle = register_console_screen(&bench_record);
  }
  monitor_settings = {};
  monitor_settings.data_pane_height = 5;
  monitor_settings.view = view;
  box_shown = 0;
}

char floor_text[1024];
uint8_t floor_cells[screen_bytes], floor_screen[screen_bytes];

// A formatted text stored as cells at (column, row) of `cells`, cut at the
// row's end.
void bare_cells(uint8_t* cells, int column, int row, int attribute, int length) {
  uint8_t* cell = cells + row * screen_row_bytes + column * cell_bytes;
  for (int i = 0; i < length && column + i < screen_columns; ++i) {
    cell[2 * i] = static_cast<uint8_t>(floor_text[i]);
    cell[2 * i + 1] = static_cast<uint8_t>(attribute);
  }
}

// The bare work: each entry the view draws, the pane copy and the clock.
void bare_page(int16_t view) {
  const int rows = pane_rows();
  if (view == 0) {
    for (int i = 0; i < 2 * rows; ++i) {
      const int length =
          std::snprintf(floor_text, sizeof floor_text, "%3d %-10.10s %-23.23s ", i + 1,
                        user_id_of(static_cast<int16_t>(i)), module_table[i % 5]->description);
      bare_cells(floor_cells, i < rows ? 1 : 40, first_pane_row + i % rows, 0x1E, length);
    }
  } else {
    for (int i = 0; i < 4 * rows; ++i) {
      const int length = std::snprintf(floor_text, sizeof floor_text, "%3d %-14.14s ", i + 1,
                                       user_id_of(static_cast<int16_t>(i)));
      bare_cells(floor_cells, 2 + 19 * (i / rows), first_pane_row + i % rows, 0x1E, length);
    }
    for (int r = first_pane_row; r < first_pane_row + rows; ++r) {
      bare_cells(floor_cells, 1, r, 7, std::snprintf(floor_text, sizeof floor_text, " "));
      bare_cells(floor_cells, 78, r, 7, std::snprintf(floor_text, sizeof floor_text, " "));
    }
  }
  for (int r = first_pane_row; r < first_pane_row + rows; ++r)
    std::memcpy(floor_screen + r * screen_row_bytes + 2, floor_cells + r * screen_row_bytes + 2,
                156);
  bare_cells(floor_screen, 1, 24, 0x1F,
             std::snprintf(floor_text, sizeof floor_text, " %s ", time_text(now())));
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
    benchmark::DoNotOptimize(floor_screen);
    benchmark::DoNotOptimize(channel_buffer);
    module_time += t1 - t0;
    bare_time += t2 - t1;
  }
  report_against_floor(state, module_time, bare_time);
}
BENCHMARK(RedrawAgainstBareFormatting)->Arg(0)->Arg(1)->ArgNames({"view"});

}  // namespace
