// Every benchmark here times the module's way and its floor in one loop and
// reports both, per call, and their ratio.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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

// The floor of one activity-log line: the same line formatted in memory and
// appended to BARE.LOG with the three system calls no logger that keeps
// no file open can do without: open, one write, close.
inline void bare_log_line(const char* user_id, int channel, int status, const char* data) {
  char line[256];
  const int length =
      std::snprintf(line, sizeof line, " %s | %s | %-30.30s | %02x | %3d | %s\n",
                    date_text(today()), time_text(now()), user_id, channel, status, data);
  if (length < 0) return;
  const int fd = ::open("BARE.LOG", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const size_t size = std::min(static_cast<size_t>(length), sizeof line - 1);
  if (::write(fd, line, size) < 0) std::perror("BARE.LOG");
  ::close(fd);
}
