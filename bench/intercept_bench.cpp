// The hooks on the emulated host's patched routines, each against the floor
// of the same work done bare, side by side in one loop so that one run gives
// each ratio:
// - a pass-through status (3) through btusts_hook against the bare protocol
//   alone;
// - a drawn status (11) and an input line of 120 characters against the same
//   drawing done directly (the scroll of all rows but the last, the same formatted texts,
//   the same pane copies) after the bare protocol;
// - the same two with log_to_disk on, the floor adding a bare open, one
//   formatted write and a close of the same line.
//
// The bare protocol is a hook of the benchmark's own that restores, calls
// the routine and jumps again, each five bytes with the one store the module
// uses (a memcpy of five bytes would be two), and does nothing else. Its jump
// stands at the same entry as the module's, and callers reach it the same
// way: through the routine's entry (from this binary through a relay slot,
// as they reach the module's hooks here). Being entered through the jump is
// part of the cost of every restore-call-jump hook: the restore then writes
// the code line the processor has just run, and the processor throws away
// what it fetched from it. Measured on the EPYC VM (no hardware counters
// there, so by experiment, pinned to one core): the protocol wrapped around a
// plain call took 60-75 ns; the same after first running a four-byte routine
// placed in the entry's 64-byte line, 85-100 ns, as much as a hook; placed in
// the next line instead, no more than the plain wrapper; a relay slot added
// nothing measurable. Here the floor entered through the jump takes 16-18 ns
// more than the wrapped one. So each hook is reported against
// - bare_ns (ratio): the floor entered through the jump;
// - protocol_ns (ratio_to_protocol): the same work with the protocol wrapped
//   around a plain call of the routine, which never runs the patched line;
// - unhooked_ns (ratio_to_unhooked): the routine called unhooked.
//
// System calls (`strace -c -f vantor-bench --benchmark_filter=PassThrough`
// at --benchmark_min_time=0.05 and 0.5, 6926 and 73118 iterations of three
// blocks of 32 calls): 460 and 462 system calls in all, four memfd_create and
// four pwrite64 among them (the aliased pages and the relay page, once). None
// per hooked call: it is plain stores and calls, and its cost over a plain
// call is the processor discarding the code it fetched after each store.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/ratio.h"
#include "common/monitor_state.h"
#include "emulator/control.h"
#include "emulator/log_on_control.h"
#include "emulator/serial_control.h"
#include "host/galgsbl.h"
#include "host/majorbbs.h"
#include "intercept/jump_x86_64.h"
#include "intercept/patch_points.h"
#include "lifecycle/qd_vn.h"
#include "window/cells.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int batch = 32;  // calls per timed block; a status queue holds 64
constexpr int16_t user = 2;

const std::string long_input(120, 'x');

void start_monitor() {
  static bool started = false;
  if (started) return;
  started = true;
  char dir[] = "/tmp/vantor-bench-XXXXXX";
  std::string error;
  if (mkdtemp(dir) == nullptr || !emu::open_directory(dir, &error)) std::abort();
  _INIT__MON();
  emu::advance_seconds(1);
  if (data_buffer == nullptr || Btusts_Ptr.pointer == nullptr) std::abort();
}

void prepare(int16_t log_to_disk) {
  start_monitor();
  emu::set_user(user, {.class_word = class_on_line, .user_id = "Alice", .channel = 0x0a});
  monitor_settings.log_to_disk = log_to_disk;
  monitor_settings.data_pane_height = 5;
  box_shown = 0;
}

// Restore, the call, jump again, each with the module's five-byte store.
template <typename Call>
void bare_protocol(patch_point& p, Call call) {
  x86_store5(p.pointer, p.saved);
  call();
  x86_store5(p.pointer, p.jump);
}

// The floor's own hooks: the bare protocol and nothing more, each working on
// a copy of the module's patch point whose jump leads to it.
patch_point btusts_floor, paccit_floor;

int16_t btusts_floor_hook(int16_t user_number) {
  int16_t status = 0;
  bare_protocol(btusts_floor, [&] { status = _BTUSTS(user_number); });
  return status;
}

void paccit_floor_hook() {
  bare_protocol(paccit_floor, [] { _PACCIT(); });
}

char text[128];

void put(int column, int attribute, int length) {
  uint8_t* cell = data_buffer + 23 * screen_row_bytes + column * cell_bytes;
  for (int i = 0; i < length && column + i < screen_columns; ++i) {
    cell[2 * i] = static_cast<uint8_t>(text[i]);
    cell[2 * i + 1] = static_cast<uint8_t>(attribute);
  }
}

// The line feed is formatted like every other text, then scrolls.
void bare_scroll() {
  benchmark::DoNotOptimize(std::snprintf(text, sizeof text, "\n"));
  std::memmove(data_buffer, data_buffer + screen_row_bytes, screen_bytes - 2 * screen_row_bytes);
}

void bare_line_start(const char* user_id, uint16_t channel, int status) {
  bare_scroll();
  put(1, 7, std::snprintf(text, sizeof text, "%-10.10s", user_id));
  put(11, 11, std::snprintf(text, sizeof text, "\xB3"));
  put(12, 7, std::snprintf(text, sizeof text, "%02x", channel));
  put(14, 11, std::snprintf(text, sizeof text, "\xB3"));
  put(15, 7, std::snprintf(text, sizeof text, "%3d", status));
  put(18, 11, std::snprintf(text, sizeof text, "\xB3"));
}

void bare_pane_copy() {
  uint8_t* screen = console_screen_cells(screen_handle);
  for (int row = 20; row < 24; ++row)
    std::memcpy(screen + row * screen_row_bytes + 2, data_buffer + row * screen_row_bytes + 2, 156);
}

void bare_status_event(bool log, int16_t status) {
  bare_line_start(user_id_of(user), channel_words[user], status);
  put(19, 2, std::snprintf(text, sizeof text, "<"));
  put(20, 10, std::snprintf(text, sizeof text, "%s", "Lost Carrier"));
  put(32, 2, std::snprintf(text, sizeof text, ">"));
  if (log) bare_log_line("Alice", 0x0a, status, "<Lost Carrier>");
  bare_pane_copy();
}

void bare_input_event(bool log) {
  bare_line_start(current_account->user_id, channel_words[current_user], status_word);
  put(19, 7, std::snprintf(text, sizeof text, "%-59.59s", input_text));
  for (int position = 59; position < 120; position += 59) {
    bare_scroll();
    put(1, 11, std::snprintf(text, sizeof text, "          \xB3  \xB3   \xB3"));
    put(19, 7, std::snprintf(text, sizeof text, "%-59.59s", input_text + position));
  }
  if (log) bare_log_line("Alice", 0x0a, status_word, input_text);
  bare_pane_copy();
}

void set_input() {
  current_user = user;
  current_user_record = &user_table[user];
  copy_text(input_text, long_input.c_str(), 256);
  input_length = static_cast<int16_t>(long_input.size());
  status_word = 3;
}

void queue(int16_t status) {
  for (int i = 0; i < batch; ++i) emu::queue_status(user, status);
}

double ns(clock_type::duration d) { return std::chrono::duration<double, std::nano>(d).count(); }

template <typename Work>
clock_type::duration timed(Work work) {
  const auto t0 = clock_type::now();
  for (int i = 0; i < batch; ++i) work();
  return clock_type::now() - t0;
}

// `work` timed with the routine's entry leading to the floor's hook; the
// module's jump is put back afterwards.
template <typename Work>
clock_type::duration through_floor_hook(patch_point& floor, const patch_point& module,
                                        const void* hook, Work work) {
  if (floor.jump_hook != hook) {
    floor = module;
    floor.jump_hook = nullptr;
  }
  hp_set_jump(&floor, hook);
  const clock_type::duration time = timed(work);
  x86_store5(module.pointer, module.jump);
  return time;
}

struct hook_times {
  clock_type::duration hooked, floor, protocol;
};

void report_against_floors(benchmark::State& state, const hook_times& times) {
  report_against_floor(state, times.hooked, times.floor, batch);
  state.counters["protocol_ns"] =
      ns(times.protocol) / (static_cast<double>(state.iterations()) * batch);
  state.counters["ratio_to_protocol"] = ns(times.hooked) / ns(times.protocol);
}

// The same blocks with the routine unhooked, after all the hooked ones:
// unpatching and patching again between timed blocks would charge the code
// flush to the plain calls. Reported beside the floor.
template <typename Setup, typename Work>
void report_against_unhooked(benchmark::State& state, patch_point& p, clock_type::duration hooked,
                             Setup setup, Work work) {
  clock_type::duration unhooked{};
  x86_store5(p.pointer, p.saved);
  for (int64_t i = 0; i < state.iterations(); ++i) {
    setup();
    unhooked += timed(work);
  }
  x86_store5(p.pointer, p.jump);
  state.counters["unhooked_ns"] = ns(unhooked) / (static_cast<double>(state.iterations()) * batch);
  state.counters["ratio_to_unhooked"] = ns(hooked) / ns(unhooked);
}

void call_btusts() { benchmark::DoNotOptimize(_BTUSTS(user)); }

const void* const btusts_floor_entry = reinterpret_cast<const void*>(&btusts_floor_hook);
const void* const paccit_floor_entry = reinterpret_cast<const void*>(&paccit_floor_hook);

void PassThroughStatus(benchmark::State& state) {
  prepare(0);
  hook_times times{};
  for (auto _ : state) {
    queue(3);
    times.hooked += timed(call_btusts);
    queue(3);
    times.floor += through_floor_hook(btusts_floor, Btusts_Ptr, btusts_floor_entry, call_btusts);
    queue(3);
    times.protocol += timed([] { bare_protocol(Btusts_Ptr, call_btusts); });
  }
  report_against_floors(state, times);
  report_against_unhooked(
      state, Btusts_Ptr, times.hooked, [] { queue(3); }, call_btusts);
}
BENCHMARK(PassThroughStatus);

void DrawnStatus(benchmark::State& state) {
  const bool log = state.range(0) != 0;
  prepare(log ? 1 : 0);
  hook_times times{};
  for (auto _ : state) {
    queue(11);
    times.hooked += timed(call_btusts);
    queue(11);
    times.floor += through_floor_hook(btusts_floor, Btusts_Ptr, btusts_floor_entry,
                                      [log] { bare_status_event(log, _BTUSTS(user)); });
    queue(11);
    times.protocol += timed([log] {
      int16_t status = 0;
      bare_protocol(Btusts_Ptr, [&] { status = _BTUSTS(user); });
      bare_status_event(log, status);
    });
  }
  report_against_floors(state, times);
  report_against_unhooked(
      state, Btusts_Ptr, times.hooked, [] { queue(11); }, call_btusts);
}
BENCHMARK(DrawnStatus)->ArgName("log_to_disk")->Arg(0)->Arg(1);

void InputLine120(benchmark::State& state) {
  const bool log = state.range(0) != 0;
  prepare(log ? 1 : 0);
  emu::set_paccit_inner(nullptr);
  hook_times times{};
  for (auto _ : state) {
    times.hooked += timed([] {
      set_input();
      _PACCIT();
    });
    times.floor += through_floor_hook(paccit_floor, Paccit_Ptr, paccit_floor_entry, [log] {
      set_input();
      _PACCIT();
      bare_input_event(log);
    });
    times.protocol += timed([log] {
      set_input();
      bare_protocol(Paccit_Ptr, [] { _PACCIT(); });
      bare_input_event(log);
    });
  }
  report_against_floors(state, times);
  report_against_unhooked(
      state, Paccit_Ptr, times.hooked, [] {},
      [] {
        set_input();
        _PACCIT();
      });
}
BENCHMARK(InputLine120)->ArgName("log_to_disk")->Arg(0)->Arg(1);

}  // namespace
