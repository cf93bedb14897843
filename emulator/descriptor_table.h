// The process's descriptor table, sized once at start-up: a table that
// grows mid-run makes the accept or socket call that grows it wait for
// every other thread's view of the old one to end (an RCU grace period,
// milliseconds), and the loop with it.
#pragma once

namespace emu {

// The descriptors the host may hold at once: every channel's caller, as
// many SSH callers still setting up, the listeners, consoles, logs and the
// loop's own, with room to spare.
inline constexpr int reserved_descriptors = 1024;

// Has the kernel size the table for `reserved_descriptors` (or the process's
// limit, when lower) now, by opening the highest of them once. Called before
// any thread or child is started. False when it cannot.
bool reserve_descriptor_table();

}  // namespace emu
