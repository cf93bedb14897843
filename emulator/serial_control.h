// The host's serial channels, as the host program, its transports (telnet,
// simulated callers) and the tests drive them. A transport opens a channel
// when a caller connects, queues each line the caller sends and drops the
// carrier when the caller goes; the host's loop does the rest. The module
// never includes this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "host/galgsbl.h"  // the statuses

namespace emu {

// A caller's input line holds at most this many characters (input_text
// holds them and its terminator); output waiting for a caller is bounded.
inline constexpr size_t input_line_limit = 255;
inline constexpr size_t output_capacity = 64 * 1024;

// --- The serial library (GALGSBL.so) -------------------------------------------
// Queues a status for the channel of `user_number`. False when the user
// number is outside the channels or the channel's queue is full; a status
// that tells of an event (status_output_aborted, status_input_overflow,
// status_echo_overflow, status_output_overflow) is then kept aside instead and
// reported once the queue has been read (the same status kept aside twice is
// reported once).
bool queue_status(int16_t user_number, int16_t status);
// A line the caller sent: kept in the channel's line queue and announced with
// status_input_ready. A full line queue drops the line and reports
// status_input_overflow instead.
// The queued copy is wiped once the host has taken it.
bool queue_input(int16_t user_number, const char* line);
// Whether the channel takes typed bytes now: false while its line slots (or
// its status queue) are full.
bool input_room(int16_t user_number);
// The caller's carrier dropped: status_lost_carrier once the statuses queued before it
// are read; the host then frees the channel. It never waits for queue room.
bool drop_carrier(int16_t user_number);
size_t pending_statuses(int16_t user_number);
// One turn of the host's serial work: for every channel with a status pending,
// _BTUSTS through its entry, then what the status asks for
// (status_input_ready: the next queued line to _PACCIT; status_lost_carrier:
// the channel freed). Registered as a poller on first use.
void serve_channels();
// Test switch: runs inside _BTUSTS, after the status was taken from the queue.
void set_btusts_inner(std::function<void(int16_t user_number)> inner);
// Every 60 seconds on the host's clock each occupied channel gets
// status_housekeeping, and once a second the loop asks _BTUSTS of every
// occupied channel until it reports status_nothing_pending.
void serial_housekeeping();

// --- Callers on the lines (what a transport does) ----------------------------
// A caller connects: the lowest free channel (vacant, no caller on it) is
// opened for it (log-on prompt) and its user number returned; -1 when every
// channel is busy. A simulated caller's sign-ups stay in memory.
int16_t attach_caller(bool simulated = false);
bool caller_attached(int16_t user_number);
bool caller_simulated(int16_t user_number);
// Whether the caller's terminal has shown that it reads UTF-8 (its first
// line beyond ASCII was UTF-8), so that the host's output goes to it in
// UTF-8.
bool caller_reads_utf8(int16_t user_number);
// Bytes the caller typed. Backspace and DEL rub out, CR, LF, CR LF and CR NUL
// end a line (queued, status_input_ready), other control bytes are dropped;
// Ctrl-O and Ctrl-X throw away the output waiting and report
// status_output_aborted; past input_line_limit characters the rest of the
// line is dropped and status_input_overflow reported once. Typed
// characters are echoed unless the host turned echo off; what is typed while
// earlier lines still wait for the host is echoed once the host took them,
// with the echo it asked for by then (a typed-ahead password never shows).
// Takes bytes only while the channel has room for another line: the count
// taken is returned, and when it is short of `count` the transport keeps the
// rest, reads no more from the caller and hands the rest again once its
// link's `input_room` is called. A caller being hung up has every byte taken
// (and thrown away).
size_t receive_bytes(int16_t user_number, const char* bytes, size_t count);
// What the serial library tells the transport that carries a caller (telnet,
// SSH): each call runs on the host's loop thread, inside the serial work, so
// the transport only notes it and acts on its next turn.
struct caller_link {
  // Output began to wait for the caller, or the host asked to hang up.
  void (*output_waiting)(void* context) = nullptr;
  // The channel took fewer bytes than it was handed and has room again.
  void (*input_room)(void* context) = nullptr;
  void* context = nullptr;
};
// Connects the caller's transport to its channel until the call ends.
void link_caller(int16_t user_number, const caller_link& link);
// Takes up to `limit` bytes of the output waiting for the caller;
// status_output_empty is reported when that empties the buffer.
size_t take_output(int16_t user_number, char* into, size_t limit);
size_t output_pending(int16_t user_number);
// True once the host ended the call: the transport sends what is pending,
// then closes the connection and drops the carrier.
bool hangup_requested(int16_t user_number);
// The caller's client refused the host's echo (telnet DONT ECHO) and shows
// what it types itself: the host echoes nothing, passwords least of all,
// until the client takes the echo again.
void set_client_echo(int16_t user_number, bool client_echoes);
// The caller's window, when its client told it (0 x 0 until then).
void set_window_size(int16_t user_number, uint16_t columns, uint16_t rows);
uint16_t window_columns(int16_t user_number);
uint16_t window_rows(int16_t user_number);

// --- What the host (MAJORBBS) asks of the serial library ----------------------
// Output for the caller, dropped with status_output_overflow when the
// bounded buffer is full (status_echo_overflow for echo).
void send_output(int16_t user_number, const char* bytes, size_t count);
void set_echo(int16_t user_number, bool on);
// What the host tells of the channel's next lines (the serial_port's
// expect_password and await_verdict): passwords are delivered as typed, and
// nothing is delivered while a verdict is pending.
void expect_password(int16_t user_number, bool on);
void await_verdict(int16_t user_number, bool on);
// The host ends the call. A channel without a caller drops its carrier at once.
void hang_up(int16_t user_number);

}  // namespace emu
