#include "tests/support/wait.h"

#include <algorithm>
#include <thread>

namespace test {

wait_clock::time_point deadline_in(wait_clock::duration budget) {
  return wait_clock::now() + budget;
}

bool wait_until(wait_clock::time_point deadline, const std::function<bool()>& done) {
  constexpr std::chrono::milliseconds shortest_rest{1}, longest_rest{50};
  for (;;) {
    const auto looked = wait_clock::now();
    if (done()) return true;
    const auto now = wait_clock::now();
    if (now >= deadline) return false;
    const auto rest = std::clamp<wait_clock::duration>(now - looked, shortest_rest, longest_rest);
    std::this_thread::sleep_until(std::min(now + rest, deadline));
  }
}

}  // namespace test
