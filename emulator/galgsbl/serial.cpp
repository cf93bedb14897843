// GALGSBL, the serial library: per channel its queues (channel_queue.h), the
// caller's typing (line_discipline.h), the bounded output buffer and the
// caller's line state; _BTUSTS, and the host loop's serial work.
//
// The host runs every hooked routine (_BTUSTS, _PACCIT, _SHOCHL) on its one
// thread and never forks without exec: the extender's code aliases are
// MAP_SHARED, so a forked child would share the parent's patched pages.
#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "emulator/caller_audit.h"
#include "emulator/caller_screens.h"
#include "emulator/charset/caller_text.h"
#include "emulator/console_control.h"
#include "emulator/control.h"
#include "emulator/galgsbl/channel_queue.h"
#include "emulator/galgsbl/line_discipline.h"
#include "emulator/host_loop.h"
#include "emulator/log_on_control.h"
#include "emulator/serial_control.h"
#include "emulator/session_control.h"
#include "host/galgsbl.h"
#include "host/majorbbs.h"

namespace {

using emu::max_channels;
using emu::valid_user;
using galgsbl::channel_queue;
constexpr int64_t housekeeping_ms = 60 * 1000;
constexpr int64_t idle_poll_ms = 1000;

bool enqueue_line(int16_t user_number, const char* line, bool echo_held);
void put_output(int16_t user_number, const char* bytes, size_t count, bool echo);

// A run of the output waiting for the caller, all in the same letters.
struct letters_run {
  size_t bytes;
  bool utf8;  // as the caller's terminal reads them
};

// One channel: its queues, the caller's typing and line state, and the
// output waiting for the caller.
struct serial_line final : galgsbl::channel_side {
  int16_t user_number = -1;
  channel_queue queue;
  galgsbl::line_discipline typing{*this};
  bool attached, simulated, hangup;
  std::string output;
  // The output's letters, run by run: the caller's screen is fed what the
  // transport takes, so output thrown away (Ctrl-O) never reaches it.
  std::deque<letters_run> output_letters;
  bool output_dropped, echo_dropped;  // one status per episode
  uint16_t columns, rows;
  emu::caller_link link;
  bool input_held;  // the transport holds bytes the channel had no room for
  // What the host said of the channel's next lines: a password is asked for
  // (taken as typed), a password check is with a worker (they wait for it).
  bool password_next, verdict_pending;
  bool awaiting_verdict;  // its verdict was pending when last served

  void echo_out(const char* bytes, size_t count) override {
    put_output(user_number, bytes, count, true);
  }
  void line_ended(const char* line, bool echo_held) override {
    enqueue_line(user_number, line, echo_held);
  }
  void report(int16_t status) override { emu::queue_status(user_number, status); }
  void discard_output() override {
    output.clear();
    output_letters.clear();
    output_dropped = echo_dropped = false;
  }
  bool lines_waiting() const override { return queue.has_lines() || verdict_pending; }
  bool room() const override { return queue.room_for_typing(); }
};
serial_line lines[max_channels];

// The channels a turn may have to serve, by bit: marked wherever a status,
// a carrier loss or held input arrives, cleared once a turn found nothing
// left to do, so a turn visits only these and costs the idle channels
// nothing. Every channel needs_serving() holds for is marked.
uint64_t marked[max_channels / 64];

void mark(int16_t user_number) { marked[user_number / 64] |= uint64_t{1} << (user_number % 64); }

void unmark(int16_t user_number) {
  marked[user_number / 64] &= ~(uint64_t{1} << (user_number % 64));
}

// The lowest marked channel from `from` on; max_channels when none is.
int next_marked(int from) {
  for (int word = from / 64; word < static_cast<int>(std::size(marked)); ++word) {
    uint64_t bits = marked[word];
    if (word == from / 64) bits &= ~uint64_t{0} << (from % 64);
    if (bits != 0) return word * 64 + std::countr_zero(bits);
  }
  return max_channels;
}

std::function<void(int16_t)> btusts_inner;
bool poller_added = false;
int64_t next_housekeeping = -1, next_idle_poll = -1;

void ensure_poller() {
  if (poller_added) return;
  poller_added = true;
  emu::add_poller(emu::serve_channels);
  emu::add_poller(emu::serial_housekeeping);
}

// The host calls _BTUSTS through its entry, never inlined: the entry is where
// the module's jump goes.
int16_t (*volatile btusts_entry)(int16_t) = _BTUSTS;

void deliver_next_line(serial_line& l) {
  if (!l.queue.has_lines()) return;
  const channel_queue::taken_line line = l.queue.take_line();
  if (line.echo_held) l.typing.echo_typed_ahead(line.text, std::strlen(line.text));
  // A password is compared as the caller typed it.
  if (!l.password_next) l.typing.to_host_letters(line.text);
  emu::deliver_input(l.user_number, line.text);
  explicit_bzero(line.text, galgsbl::line_size);
  if (!l.lines_waiting()) l.typing.echo_held_typing();
}

// Whether the channel's password work is with a worker. When its verdict is
// back, what was typed meanwhile is echoed with the echo the host asked for
// by then.
bool waiting_for_verdict(serial_line& l) {
  if (l.verdict_pending) {
    l.awaiting_verdict = true;
    return true;
  }
  if (!l.awaiting_verdict) return false;
  l.awaiting_verdict = false;
  if (!l.queue.has_lines()) l.typing.echo_held_typing();
  return false;
}

// Whether a turn has anything to do for the channel: a status to report,
// held input to release, or a verdict that may have come back. Most
// channels have none on most turns.
bool needs_serving(const serial_line& l) {
  return l.queue.pending_statuses() > 0 || l.input_held || l.awaiting_verdict;
}

// Everything of the caller goes with the call, its screen too; what was
// typed is wiped.
void reset_line(serial_line& l) {
  emu::close_caller_screen(l.user_number);
  l.typing.reset();
  l.output.clear();
  l.output.shrink_to_fit();
  l.output_letters.clear();
  l.attached = l.simulated = l.hangup = false;
  l.output_dropped = l.echo_dropped = false;
  l.columns = l.rows = 0;
  l.link = {};
  l.input_held = l.password_next = l.verdict_pending = l.awaiting_verdict = false;
}

void tell_output_waiting(const serial_line& l) {
  if (l.link.output_waiting != nullptr) l.link.output_waiting(l.link.context);
}

// A transport that holds typed bytes hands them again once there is room.
void release_held_input(serial_line& l) {
  if (!l.input_held || !l.room()) return;
  l.input_held = false;
  if (l.link.input_room != nullptr) l.link.input_room(l.link.context);
}

// Whether the caller's terminal reads these bytes as UTF-8. The host's
// output goes out in UTF-8 once the caller's typing showed the terminal
// reads it, in code page 437 before; the echo is the caller's own typing,
// in the terminal's letters: UTF-8 when valid, until it typed otherwise.
bool read_as_utf8(const serial_line& l, const char* bytes, size_t count, bool echo) {
  if (l.typing.caller_utf8()) return true;
  if (!echo || l.typing.caller_cp437() || !charset::beyond_ascii({bytes, count})) return false;
  std::string host_letters;
  return charset::utf8_to_cp437({bytes, count}, &host_letters);
}

void note_letters(serial_line& l, size_t count, bool utf8) {
  if (count == 0) return;
  if (!l.output_letters.empty() && l.output_letters.back().utf8 == utf8)
    l.output_letters.back().bytes += count;
  else
    l.output_letters.push_back({count, utf8});
}

// The bytes the transport took, from the output's start, onto the caller's
// screen in their letters.
void show_taken(serial_line& l, const char* bytes, size_t count) {
  for (size_t at = 0; at < count && !l.output_letters.empty();) {
    letters_run& run = l.output_letters.front();
    const size_t n = std::min(run.bytes, count - at);
    emu::feed_caller_screen(l.user_number, bytes + at, n, run.utf8);
    at += n;
    run.bytes -= n;
    if (run.bytes == 0) l.output_letters.pop_front();
  }
}

// Appends what fits; the rest is dropped and reported once until the buffer
// has room again.
void put_output(int16_t user_number, const char* bytes, size_t count, bool echo) {
  serial_line& l = lines[user_number];
  const size_t room = emu::output_capacity - l.output.size();
  const size_t kept = count < room ? count : room;
  if (kept > 0 && l.output.empty()) tell_output_waiting(l);
  l.output.append(bytes, kept);
  note_letters(l, kept, read_as_utf8(l, bytes, kept, echo));
  if (kept == count) return;
  bool& dropped = echo ? l.echo_dropped : l.output_dropped;
  if (dropped) return;
  dropped = true;
  emu::queue_status(user_number, echo ? status_echo_overflow : status_output_overflow);
}

bool enqueue_line(int16_t user_number, const char* line, bool echo_held) {
  if (!valid_user(user_number) || line == nullptr) return false;
  channel_queue& q = lines[user_number].queue;
  if (q.lines_full()) {
    emu::queue_status(user_number, status_input_overflow);
    return false;
  }
  if (q.statuses_full()) return false;
  q.push_line(line, echo_held);
  return emu::queue_status(user_number, status_input_ready);
}

void call_ended(int16_t user_number) {
  emu::audit_call_end(user_number, lines[user_number].hangup);
  lines[user_number].queue.clear();
  emu::free_channel(user_number);
  reset_line(lines[user_number]);
}

bool occupied(int16_t user_number) {
  return lines[user_number].attached || user_table[user_number].class_word != class_vacant;
}

struct port_connection {
  port_connection() {
    for (int16_t u = 0; u < max_channels; ++u) {
      lines[u].user_number = u;
      reset_line(lines[u]);
    }
    emu::connect_serial_port({emu::send_output, emu::set_echo, emu::hang_up, emu::caller_simulated,
                              emu::expect_password, emu::await_verdict, emu::caller_reads_utf8});
  }
} const connected;

}  // namespace

extern "C" __attribute__((noinline, visibility("default"))) int16_t _BTUSTS(int16_t user_number) {
  if (!valid_user(user_number)) return status_nothing_pending;
  channel_queue& q = lines[user_number].queue;
  if (q.pending_statuses() == 0) return status_nothing_pending;
  const int16_t status = q.take_status();
  if (btusts_inner) btusts_inner(user_number);
  return status;
}

namespace emu {

bool queue_status(int16_t user_number, int16_t status) {
  if (!valid_user(user_number)) return false;
  ensure_poller();
  mark(user_number);
  return lines[user_number].queue.push_status(status);
}

bool queue_input(int16_t user_number, const char* line) {
  return enqueue_line(user_number, line, false);
}

bool input_room(int16_t user_number) {
  return valid_user(user_number) && lines[user_number].room();
}

bool drop_carrier(int16_t user_number) {
  if (!valid_user(user_number)) return false;
  ensure_poller();
  serial_line& l = lines[user_number];
  // A caller gone during a password check leaves no log-on: the check is
  // given up, and the lines typed behind the password go unread.
  if (l.verdict_pending) {
    give_up_password_work(user_number);
    l.queue.forget_lines();
  }
  l.queue.lose_carrier();
  mark(user_number);
  return true;
}

size_t pending_statuses(int16_t user_number) {
  return valid_user(user_number) ? lines[user_number].queue.pending_statuses() : 0;
}

// Every channel with a status pending is served on every turn, except while
// its password check (or a sign-up's hash) is with a worker: its statuses and
// lines then wait for the verdict, in order.
void serve_channels() {
  const int count = emu::channels_served();
  // A caller's status or line may change who is on, and what the monitor
  // shows.
  if (next_marked(0) < count) note_screen_change();
  for (int next = next_marked(0); next < count; next = next_marked(next + 1)) {
    const auto user = static_cast<int16_t>(next);
    serial_line& l = lines[user];
    if (!needs_serving(l)) {
      unmark(user);
      continue;
    }
    if (waiting_for_verdict(l)) continue;
    while (l.queue.pending_statuses() > 0 && !waiting_for_verdict(l)) {
      const int16_t status = btusts_entry(user);
      if (status == status_input_ready) deliver_next_line(l);
      if (status == status_lost_carrier) call_ended(user);
    }
    release_held_input(l);
    if (!needs_serving(l)) unmark(user);
  }
  if (next_marked(0) < count) wake_by(clock_ms() + turn_ms);
}

void serial_housekeeping() {
  const int64_t now = clock_ms();
  if (next_idle_poll < 0 || now < next_idle_poll - idle_poll_ms)
    next_idle_poll = now + idle_poll_ms;
  if (next_housekeeping < 0 || now < next_housekeeping - housekeeping_ms)
    next_housekeeping = now + housekeeping_ms;
  if (now >= next_housekeeping) {
    next_housekeeping = now + housekeeping_ms;
    for (int16_t user = 0; user < channel_count && user < max_channels; ++user)
      if (occupied(user)) queue_status(user, status_housekeeping);
  }
  if (now >= next_idle_poll) {
    next_idle_poll = now + idle_poll_ms;
    for (int16_t user = 0; user < channel_count && user < max_channels; ++user) {
      if (!occupied(user) || pending_statuses(user) > 0) continue;
      btusts_entry(user);  // nothing pending: status_nothing_pending
    }
  }
  for (int16_t user = 0; user < channel_count && user < max_channels; ++user) {
    if (occupied(user)) return wake_by(std::min(next_idle_poll, next_housekeeping));
  }
}

void set_btusts_inner(std::function<void(int16_t)> inner) { btusts_inner = std::move(inner); }

int16_t attach_caller(bool simulated) {
  ensure_poller();
  for (int16_t user = 0; user < channel_count && user < max_channels; ++user) {
    if (occupied(user) || pending_statuses(user) > 0) continue;
    serial_line& l = lines[user];
    reset_line(l);
    l.attached = true;
    l.simulated = simulated;
    emu::open_caller_screen(user, 0, 0);  // before the host's first words
    if (!open_channel(user)) {
      reset_line(l);
      continue;
    }
    return user;
  }
  return -1;
}

bool caller_attached(int16_t user_number) {
  return valid_user(user_number) && lines[user_number].attached;
}

bool caller_simulated(int16_t user_number) {
  return valid_user(user_number) && lines[user_number].attached && lines[user_number].simulated;
}

bool caller_reads_utf8(int16_t user_number) {
  return valid_user(user_number) && lines[user_number].typing.caller_utf8();
}

size_t receive_bytes(int16_t user_number, const char* bytes, size_t count) {
  if (!valid_user(user_number) || bytes == nullptr) return count;
  serial_line& l = lines[user_number];
  if (l.hangup) return count;
  const size_t taken = l.typing.type(reinterpret_cast<const unsigned char*>(bytes), count);
  if (taken < count) {
    l.input_held = true;
    mark(user_number);
  }
  return taken;
}

void link_caller(int16_t user_number, const caller_link& link) {
  if (valid_user(user_number)) lines[user_number].link = link;
}

size_t take_output(int16_t user_number, char* into, size_t limit) {
  if (!valid_user(user_number) || into == nullptr) return 0;
  serial_line& l = lines[user_number];
  const size_t n = l.output.size() < limit ? l.output.size() : limit;
  if (n == 0) return 0;
  std::memcpy(into, l.output.data(), n);
  show_taken(l, into, n);
  l.output.erase(0, n);
  if (l.output.size() < output_capacity / 2) l.output_dropped = l.echo_dropped = false;
  if (l.output.empty()) queue_status(user_number, status_output_empty);
  return n;
}

size_t output_pending(int16_t user_number) {
  return valid_user(user_number) ? lines[user_number].output.size() : 0;
}

bool hangup_requested(int16_t user_number) {
  return valid_user(user_number) && lines[user_number].hangup;
}

void set_window_size(int16_t user_number, uint16_t columns, uint16_t rows) {
  if (!valid_user(user_number)) return;
  lines[user_number].columns = columns;
  lines[user_number].rows = rows;
  emu::resize_caller_screen(user_number, columns, rows);
}
uint16_t window_columns(int16_t user_number) {
  return valid_user(user_number) ? lines[user_number].columns : 0;
}
uint16_t window_rows(int16_t user_number) {
  return valid_user(user_number) ? lines[user_number].rows : 0;
}

void send_output(int16_t user_number, const char* bytes, size_t count) {
  if (!valid_user(user_number) || bytes == nullptr) return;
  if (!lines[user_number].attached) return;  // nobody on the line to read it
  if (lines[user_number].typing.caller_utf8()) {
    std::string letters;
    charset::cp437_to_utf8({bytes, count}, &letters);
    put_output(user_number, letters.data(), letters.size(), false);
    return;
  }
  put_output(user_number, bytes, count, false);
}

void set_client_echo(int16_t user_number, bool client_echoes) {
  if (valid_user(user_number)) lines[user_number].typing.set_client_echo(client_echoes);
}

void set_echo(int16_t user_number, bool on) {
  if (valid_user(user_number)) lines[user_number].typing.set_echo(on);
}

void expect_password(int16_t user_number, bool on) {
  if (valid_user(user_number)) lines[user_number].password_next = on;
}

void await_verdict(int16_t user_number, bool on) {
  if (valid_user(user_number)) lines[user_number].verdict_pending = on;
}

void hang_up(int16_t user_number) {
  if (!valid_user(user_number)) return;
  serial_line& l = lines[user_number];
  if (l.attached) {
    l.hangup = true;
    tell_output_waiting(l);
    return;
  }
  drop_carrier(user_number);
}

}  // namespace emu
