// The host's one event loop (libuv). Everything the host does runs on its
// thread, one thing at a time: the pollers, the timers on the host's clock,
// and the callbacks of every handle on the loop. Another transport (a
// listener of its own, a console socket) joins the same way the telnet line
// does: it creates its handles on host_loop(), and their callbacks drive the
// serial channels (attach_caller, receive_bytes, take_output, drop_carrier).
// A callback never blocks; slow work that touches no host state goes to a
// worker thread and hands its result back on the loop, as the password work
// does (not through libuv's pool, whose hand-back can leave the loop
// yielding to a busy worker).
// Handles are closed (uv_close) when their transport stops; close_handles()
// then runs their close callbacks.
#pragma once

#include <uv.h>

#include <cstdint>

namespace emu {

uv_loop_t* host_loop();
// Waits at most `timeout_ms` for an event of a handle on the loop (a socket
// ready, a worker done) and runs the callbacks of what happened; returns at
// once when a handle has work waiting (an idle handle is active).
void wait_for_events(int timeout_ms);
// The rest of a turn after wait_for_events() ran the loop's events: every
// poller, then the timers due, then the console's front ends their frame
// if the screen changed. A program that waits this way asks the kernel for
// its sockets once a turn; poll() looks at them first.
void serve_turn();
// A poller's own next deadline on the host's clock: the loop wakes for a
// turn by then though no event comes. Asked afresh on every turn; a poller
// with nothing due asks nothing.
void wake_by(int64_t due_ms);
// How soon a poller with work left that no event will announce (a channel
// still marked, simulated callers, the headless console's input) asks for
// its next turn.
inline constexpr int64_t turn_ms = 10;
// When the last turn's pollers, timers and deadlines want the next one, on
// the host's clock: a program sleeps until then or until an event comes.
int64_t next_due_ms();
// Runs the close callbacks of the handles closed so far.
void close_handles();

}  // namespace emu
