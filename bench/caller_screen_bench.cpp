// A line of chat onto a caller's screen, as every channel's output is fed
// (emu::feed_caller_screen: libvterm's state layer over our own cells,
// 80x25, the line scrolling the screen), against its floor: the same line's letters stored
// as cells at the bottom of a bare 80x25 cell array scrolled by one memmove,
// the least a screen that keeps its cells can do for a line.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>

#include "bench/ratio.h"
#include "emulator/caller_screens.h"
#include "emulator/control.h"
#include "host/majorbbs.h"

namespace {

using clock_type = std::chrono::steady_clock;

const std::string chat_line = "Tess: a line of chat as long as most of them are\r\n";

uint8_t floor_cells[screen_bytes];

// The line scrolled onto the bottom row of the bare screen.
void bare_line(const std::string& line) {
  std::memmove(floor_cells, floor_cells + screen_row_bytes, screen_bytes - screen_row_bytes);
  uint8_t* row = floor_cells + screen_bytes - screen_row_bytes;
  for (size_t i = 0; i < line.size() && i < screen_columns; ++i) {
    if (line[i] == '\r' || line[i] == '\n') continue;
    row[2 * i] = static_cast<uint8_t>(line[i]);
    row[2 * i + 1] = 7;
  }
}

void BM_ChatLineOntoACallersScreen(benchmark::State& state) {
  emu::set_channels(1);
  emu::open_caller_screen(0, 80, 25);
  std::chrono::nanoseconds fed{0}, bare{0};
  for (auto _ : state) {
    const auto start = clock_type::now();
    emu::feed_caller_screen(0, chat_line.data(), chat_line.size(), false);
    const auto middle = clock_type::now();
    bare_line(chat_line);
    benchmark::DoNotOptimize(floor_cells);
    const auto end = clock_type::now();
    fed += middle - start;
    bare += end - middle;
  }
  report_against_floor(state, fed, bare);
  emu::close_caller_screen(0);
}
BENCHMARK(BM_ChatLineOntoACallersScreen);

}  // namespace
