// One activity-log line through log_activity against the floor of the same
// work done bare: the line formatted in memory, then open, one write, close.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "bench/ratio.h"
#include "logs/activity_log.h"

namespace {

using clock_type = std::chrono::steady_clock;

void bare_line() { bare_log_line("Caller", 0x1a, 11, "<Lost Carrier>"); }

void module_line() { log_activity("QD_VN.LOG", "Caller", 0x1a, 11, "<Lost Carrier>"); }

// Both in one loop, alternating, so that the machine's state is shared and
// the ratio comes from one run.
void ActivityLogLineAgainstBareWrite(benchmark::State& state) {
  std::remove("QD_VN.LOG");
  std::remove("BARE.LOG");
  clock_type::duration module_time{}, bare_time{};
  for (auto _ : state) {
    auto t0 = clock_type::now();
    module_line();
    auto t1 = clock_type::now();
    bare_line();
    auto t2 = clock_type::now();
    module_time += t1 - t0;
    bare_time += t2 - t1;
  }
  report_against_floor(state, module_time, bare_time);
}
BENCHMARK(ActivityLogLineAgainstBareWrite);

}  // namespace
