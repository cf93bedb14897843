// A thread beside the host's loop for SSH's costly steps (a key exchange:
// the key shares, the shared secret, the host key's signature), so that a
// burst of callers setting up costs the loop little. A session is handed
// over whole: the loop leaves it alone until the thread gives it back, and
// the thread runs only libssh on it, never anything of the host.
//
// The loop never waits for the thread, with one exception: taking a
// session back before it is done (the loop closes it) waits for a step the
// thread has under way, one step of one session at most.
#pragma once

#include <chrono>
#include <string>

namespace emu {

struct exchange_job;  // a session handed over, owned by this module

// One step of a handed session, on the thread: true when its work is done;
// otherwise `*wants` is what its socket must be ready for (POLLIN, POLLOUT)
// before the next step.
using exchange_step = bool (*)(void* context, short* wants);
// Runs on the loop for each session given back, done or out of time.
using exchange_given_back = void (*)(void* context);

// Starts the thread, its wake-up joining the host's loop. False and a
// message when it cannot (the caller then does the steps on the loop).
bool start_exchange_thread(exchange_given_back given_back, std::string* error);
// Stops and joins the thread. Every session should have been given back
// or taken back first; any left is dropped without a call.
void stop_exchange_thread();

// Hands `context` over: `step` runs on the thread at once, then whenever
// socket `fd` is ready for what the last step wanted, until a step says it
// is done or `limit` (if not zero) has passed; then given_back(context) on
// the loop. `*job` is set before the first step can run (a step may look
// at it). The thread watches a copy of `fd` of its own. False when the
// thread is not running or the socket cannot be copied: nothing was handed.
bool hand_to_exchange_thread(int fd, exchange_step step, void* context,
                             std::chrono::milliseconds limit, exchange_job** job);
// Takes a handed session back before it is given back: waits for a step
// under way; no step runs after, and given_back is not called for it.
void take_back_from_exchange_thread(exchange_job* job);

}  // namespace emu
