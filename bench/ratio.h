// Every benchmark here times the module's way and its floor in one loop and
// reports both, per call, and their ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "host/majorbbs.h"

// `calls_per_iteration`: how many calls each iteration of the loop timed.
inline void report_against_floor(benchmark::State& state, std::chrono::nanoseconds module_time,
                                 std::chrono::nanoseconds floor_time, int calls_per_iteration = 1) {
  const double n = static_cast<double>(state.iterations()) * calls_per_iteration;
  state.counters["module_ns"] = static_cast<double>(module_time.count()) / n;
  state.counters["bare_ns"] = static_cast<double>(floor_time.count()) / n;
  state.counters["ratio"] =
      static_cast<double>(module_time.count()) / static_cast<double>(floor_time.count());
}

// The floor of one activity-log line: the same line done bare with the C
// library, into BARE.LOG: open, one formatted write, close.
inline void bare_log_line(const char* user_id, int channel, int status, const char* data) {
  FILE* file = std::fopen("BARE.LOG", "a");
  if (file == nullptr) return;
  std::fprintf(file, " %s | %s | %-30.30s | %02x | %3d | %s\n", date_text(today()),
               time_text(now()), user_id, channel, status, data);
  std::fclose(file);
}
