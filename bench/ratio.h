// Every benchmark here times the module's way and its floor in one loop and
// reports both, per iteration, and their ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

inline void report_against_floor(benchmark::State& state, std::chrono::nanoseconds module_time,
                                 std::chrono::nanoseconds floor_time) {
  const double n = static_cast<double>(state.iterations());
  state.counters["module_ns"] = static_cast<double>(module_time.count()) / n;
  state.counters["bare_ns"] = static_cast<double>(floor_time.count()) / n;
  state.counters["ratio"] =
      static_cast<double>(module_time.count()) / static_cast<double>(floor_time.count());
}
