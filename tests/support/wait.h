// Waiting in the tests for what another process, a thread or the kernel
// does: one budget for every wait and one rhythm of looking. The host's own
// time never needs waiting for: the tests move its clock instead.
#pragma once

#include <chrono>
#include <functional>

namespace test {

using wait_clock = std::chrono::steady_clock;

// How long a test waits for anything: far longer than the slowest wait
// takes on a loaded machine under the sanitizers (a host starting, an SSH
// key exchange through Python), so it is reached only when what is waited
// for never comes.
inline constexpr std::chrono::seconds patience{30};

// The deadline `budget` from now.
wait_clock::time_point deadline_in(wait_clock::duration budget = patience);

// Looks at `done` until it holds or `deadline` has passed; true when it
// held. Between two looks it rests as long as the last look took, 1 ms at
// least and 50 ms at most: a cheap look comes again soon, a costly one (a
// tmux capture, a scan of a process's memory) takes half the time at most.
bool wait_until(wait_clock::time_point deadline, const std::function<bool()>& done);

}  // namespace test
