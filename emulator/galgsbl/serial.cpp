// GALGSBL, the serial library: per channel a queue of statuses, a queue of
// input lines, the line being typed, the bounded output buffer and the
// caller's line state; _BTUSTS, and the host loop's serial work.
//
// The host runs every hooked routine (_BTUSTS, _PACCIT, _SHOCHL) on its one
// thread and never forks without exec: the extender's code aliases are
// MAP_SHARED, so a forked child would share the parent's patched pages.
#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "emulator/charset/caller_text.h"
#include "emulator/console_control.h"
#include "emulator/control.h"
#include "emulator/host_loop.h"
#include "emulator/log_on_control.h"
#include "emulator/serial_control.h"
#include "emulator/session_control.h"
#include "host/galgsbl.h"
#include "host/majorbbs.h"

namespace {

using emu::max_channels;
using emu::valid_user;
constexpr int status_slots = 64;
// Slots of the status queue a caller's typing never takes: kept for what the
// host itself reports (output empty, housekeeping, output overflow).
constexpr int host_status_reserve = 16;
constexpr int line_slots = 8;
constexpr size_t line_size = 256;
static_assert(emu::input_line_limit < line_size, "a line and its terminator fit");
constexpr int64_t housekeeping_ms = 60 * 1000;
constexpr int64_t idle_poll_ms = 1000;

struct channel_queue {
  int16_t statuses[status_slots];
  int status_head, status_count;
  bool carrier_lost;   // reported after the queued statuses
  uint8_t kept_aside;  // event statuses that found the queue full, by bit
  char lines[line_slots][line_size];
  bool echo_held[line_slots];  // typed while earlier lines waited: echoed when taken
  int line_head, line_count;
};
channel_queue queues[max_channels];

// What a caller's line is doing.
struct line_state {
  bool attached, simulated, echo, hangup;
  bool client_echoes;      // the caller's client refused the host's echo
  char typing[line_size];  // the line being typed
  size_t typed;
  size_t echoed;    // of `typing`, the characters echoed so far
  bool overflowed;  // this line passed the limit (251 already reported)
  bool after_cr;    // a following LF or NUL belongs to that CR
  std::string output;
  bool output_dropped, echo_dropped;  // one status per episode
  uint16_t columns, rows;
  emu::caller_link link;
  bool input_held;        // the transport holds bytes the channel had no room for
  bool awaiting_verdict;  // its password work was with a worker when last served
  // How the caller's terminal codes letters, as its first line beyond ASCII
  // showed: UTF-8 lines are taken into code page 437 and output goes back in
  // UTF-8; any other bytes are code page 437 already.
  enum class letters { unknown, utf8, cp437 } code;
};
line_state lines[max_channels];

// The statuses that tell of an event, which are never dropped: a full queue
// keeps them aside, one bit each.
constexpr int16_t event_statuses[] = {emu::status_output_aborted, emu::status_input_overflow,
                                      emu::status_echo_overflow, emu::status_output_overflow};

int event_bit(int16_t status) {
  for (int i = 0; i < static_cast<int>(std::size(event_statuses)); ++i)
    if (event_statuses[i] == status) return i;
  return -1;
}

// The oldest status kept aside, taken from the set.
int16_t take_kept_aside(uint8_t& kept) {
  for (int i = 0; i < static_cast<int>(std::size(event_statuses)); ++i) {
    if ((kept & (1u << i)) == 0) continue;
    kept = static_cast<uint8_t>(kept & ~(1u << i));
    return event_statuses[i];
  }
  return emu::status_nothing_pending;
}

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

void wipe_line(char* line) { explicit_bzero(line, line_size); }

void echo(int16_t user_number, const char* bytes, size_t count);
bool lines_waiting(int16_t user_number);

// Type-ahead: what a caller types while earlier lines wait for the host is
// echoed only once the host has taken those lines, with the echo the host
// asked for by then. So a password typed right behind its user-ID is never
// echoed, though echo was still on when it arrived.
void echo_held_typing(int16_t user_number) {
  line_state& l = lines[user_number];
  if (l.echoed < l.typed) echo(user_number, l.typing + l.echoed, l.typed - l.echoed);
  l.echoed = l.typed;
}

// The caller's first line beyond ASCII tells how the terminal codes its
// letters, for the rest of the call. A UTF-8 line becomes code page 437 in
// place (it never grows); a line that is not UTF-8 stays as it is.
void in_host_letters(int16_t user_number, char* line) {
  const std::string_view typed(line);
  line_state& l = lines[user_number];
  if (l.code == line_state::letters::cp437 || !charset::beyond_ascii(typed)) return;
  std::string letters;
  const bool utf8 = charset::utf8_to_cp437(typed, &letters);
  if (l.code == line_state::letters::unknown)
    l.code = utf8 ? line_state::letters::utf8 : line_state::letters::cp437;
  if (!utf8) return;
  std::memcpy(line, letters.c_str(), letters.size() + 1);
  explicit_bzero(letters.data(), letters.size());
}

void deliver_next_line(int16_t user_number) {
  channel_queue& q = queues[user_number];
  if (q.line_count == 0) return;
  const int slot = q.line_head;
  char* line = q.lines[slot];
  q.line_head = (q.line_head + 1) % line_slots;
  --q.line_count;
  if (q.echo_held[slot]) {
    q.echo_held[slot] = false;
    echo(user_number, line, std::strlen(line));
    echo(user_number, "\r\n", 2);
  }
  // A password is compared as the caller typed it.
  if (!emu::awaiting_password(user_number)) in_host_letters(user_number, line);
  emu::deliver_input(user_number, line);
  wipe_line(line);
  if (!lines_waiting(user_number)) echo_held_typing(user_number);
}

void forget_lines(int16_t user_number) {
  channel_queue& q = queues[user_number];
  for (auto& line : q.lines) wipe_line(line);
  for (bool& held : q.echo_held) held = false;
  q.line_head = q.line_count = 0;
}

// Whether the channel's password work is with a worker. When its verdict is
// back, what was typed meanwhile is echoed with the echo the host asked for
// by then.
bool waiting_for_verdict(int16_t user_number) {
  line_state& l = lines[user_number];
  if (emu::password_work_pending(user_number)) {
    l.awaiting_verdict = true;
    return true;
  }
  if (!l.awaiting_verdict) return false;
  l.awaiting_verdict = false;
  if (queues[user_number].line_count == 0) echo_held_typing(user_number);
  return false;
}

// Whether a turn has anything to do for the channel: a status to report,
// held input to release, or a verdict that may have come back. Most
// channels have none on most turns.
bool needs_serving(int16_t user_number) {
  const channel_queue& q = queues[user_number];
  const line_state& l = lines[user_number];
  return q.status_count > 0 || q.kept_aside != 0 || q.carrier_lost || l.input_held ||
         l.awaiting_verdict;
}

// Whether what the caller types now waits to be echoed: earlier lines (or
// a password check) wait for the host.
bool lines_waiting(int16_t user_number) {
  return queues[user_number].line_count > 0 || emu::password_work_pending(user_number);
}

bool enqueue_line(int16_t user_number, const char* line, bool echo_held);

// Everything of the caller goes with the call; what was typed is wiped.
void reset_line(int16_t user_number) {
  line_state& l = lines[user_number];
  explicit_bzero(l.typing, sizeof l.typing);
  l.output.clear();
  l.output.shrink_to_fit();
  l.attached = l.simulated = l.hangup = l.client_echoes = false;
  l.echo = true;
  l.typed = l.echoed = 0;
  l.overflowed = l.after_cr = l.output_dropped = l.echo_dropped = false;
  l.columns = l.rows = 0;
  l.link = {};
  l.input_held = l.awaiting_verdict = false;
  l.code = line_state::letters::unknown;
}

void tell_output_waiting(int16_t user_number) {
  const emu::caller_link& link = lines[user_number].link;
  if (link.output_waiting != nullptr) link.output_waiting(link.context);
}

// A transport that holds typed bytes hands them again once there is room.
void release_held_input(int16_t user_number) {
  line_state& l = lines[user_number];
  if (!l.input_held || !emu::input_room(user_number)) return;
  l.input_held = false;
  if (l.link.input_room != nullptr) l.link.input_room(l.link.context);
}

// Appends what fits; the rest is dropped and reported once until the buffer
// has room again.
void put_output(int16_t user_number, const char* bytes, size_t count, bool echo) {
  line_state& l = lines[user_number];
  const size_t room = emu::output_capacity - l.output.size();
  const size_t kept = count < room ? count : room;
  if (kept > 0 && l.output.empty()) tell_output_waiting(user_number);
  l.output.append(bytes, kept);
  if (kept == count) return;
  bool& dropped = echo ? l.echo_dropped : l.output_dropped;
  if (dropped) return;
  dropped = true;
  emu::queue_status(user_number, echo ? emu::status_echo_overflow : emu::status_output_overflow);
}

void echo(int16_t user_number, const char* bytes, size_t count) {
  const line_state& l = lines[user_number];
  if (l.echo && !l.client_echoes) put_output(user_number, bytes, count, true);
}

void end_of_line(int16_t user_number) {
  line_state& l = lines[user_number];
  l.typing[l.typed] = '\0';
  const bool held = lines_waiting(user_number);
  if (!held) echo(user_number, "\r\n", 2);
  enqueue_line(user_number, l.typing, held);
  explicit_bzero(l.typing, sizeof l.typing);
  l.typed = l.echoed = 0;
  l.overflowed = false;
}

void typed_byte(int16_t user_number, unsigned char byte) {
  line_state& l = lines[user_number];
  const bool after_cr = l.after_cr;
  l.after_cr = false;
  switch (byte) {
    case '\r':
      l.after_cr = true;
      end_of_line(user_number);
      return;
    case '\n':
      if (!after_cr) end_of_line(user_number);
      return;
    case '\0':
      return;
    case 8:
    case 127:
      if (l.typed > 0) {
        // A UTF-8 terminal shows a letter of several bytes in one column.
        const size_t letter = l.code == line_state::letters::cp437
                                  ? 1
                                  : charset::last_character_length({l.typing, l.typed});
        l.typed -= letter;
        explicit_bzero(l.typing + l.typed, letter);
        if (l.echoed > l.typed) {  // the character rubbed out was shown
          l.echoed = l.typed;
          echo(user_number, "\b \b", 3);
        }
      }
      return;
    case 15:  // Ctrl-O
    case 24:  // Ctrl-X
      l.output.clear();
      l.output_dropped = l.echo_dropped = false;
      emu::queue_status(user_number, emu::status_output_aborted);
      return;
    default:
      break;
  }
  if (byte < 32) return;
  if (l.typed >= emu::input_line_limit) {
    if (!l.overflowed) emu::queue_status(user_number, emu::status_input_overflow);
    l.overflowed = true;
    return;
  }
  l.typing[l.typed++] = static_cast<char>(byte);
  if (lines_waiting(user_number)) return;  // echoed once the host takes them
  const char c = static_cast<char>(byte);
  echo(user_number, &c, 1);
  l.echoed = l.typed;
}

// How many of `bytes` are letters typed into the line (neither a control
// byte nor DEL) that fit before its limit: such a run changes nothing but the
// line and its echo, so it is typed at once.
size_t letters_run(const line_state& l, const unsigned char* bytes, size_t count) {
  const size_t room = l.typed < emu::input_line_limit ? emu::input_line_limit - l.typed : 0;
  size_t n = 0;
  while (n < count && n < room && bytes[n] >= 32 && bytes[n] != 127) ++n;
  return n;
}

// Types a run letters_run() counted, as typed_byte() would one by one.
void type_letters(int16_t user_number, const unsigned char* bytes, size_t count) {
  line_state& l = lines[user_number];
  l.after_cr = false;
  std::memcpy(l.typing + l.typed, bytes, count);
  l.typed += count;
  if (lines_waiting(user_number)) return;  // echoed once the host takes them
  echo(user_number, reinterpret_cast<const char*>(bytes), count);
  l.echoed = l.typed;
}

bool enqueue_line(int16_t user_number, const char* line, bool echo_held) {
  if (!valid_user(user_number) || line == nullptr) return false;
  channel_queue& q = queues[user_number];
  if (q.line_count == line_slots) {
    emu::queue_status(user_number, emu::status_input_overflow);
    return false;
  }
  if (q.status_count == status_slots) return false;
  const int slot = (q.line_head + q.line_count) % line_slots;
  copy_text(q.lines[slot], line, line_size);
  q.echo_held[slot] = echo_held;
  ++q.line_count;
  return emu::queue_status(user_number, emu::status_input_ready);
}

void call_ended(int16_t user_number) {
  forget_lines(user_number);
  queues[user_number].carrier_lost = false;
  queues[user_number].kept_aside = 0;
  emu::free_channel(user_number);
  reset_line(user_number);
}

bool occupied(int16_t user_number) {
  return lines[user_number].attached || user_table[user_number].class_word != emu::class_vacant;
}

struct port_connection {
  port_connection() {
    for (int16_t u = 0; u < max_channels; ++u) reset_line(u);
    emu::connect_serial_port(
        {emu::send_output, emu::set_echo, emu::hang_up, emu::caller_simulated});
  }
} const connected;

}  // namespace

extern "C" __attribute__((noinline, visibility("default"))) int16_t _BTUSTS(int16_t user_number) {
  if (!valid_user(user_number)) return emu::status_nothing_pending;
  channel_queue& q = queues[user_number];
  int16_t status;
  if (q.status_count > 0) {
    status = q.statuses[q.status_head];
    q.status_head = (q.status_head + 1) % status_slots;
    --q.status_count;
  } else if (q.kept_aside != 0) {
    status = take_kept_aside(q.kept_aside);
  } else if (q.carrier_lost) {
    status = emu::status_lost_carrier;
    q.carrier_lost = false;
  } else {
    return emu::status_nothing_pending;
  }
  if (btusts_inner) btusts_inner(user_number);
  return status;
}

namespace emu {

bool queue_status(int16_t user_number, int16_t status) {
  if (!valid_user(user_number)) return false;
  ensure_poller();
  mark(user_number);
  channel_queue& q = queues[user_number];
  if (q.status_count == status_slots) {
    const int bit = event_bit(status);
    if (bit >= 0) q.kept_aside = static_cast<uint8_t>(q.kept_aside | (1u << bit));
    return false;
  }
  q.statuses[(q.status_head + q.status_count) % status_slots] = status;
  ++q.status_count;
  return true;
}

bool queue_input(int16_t user_number, const char* line) {
  return enqueue_line(user_number, line, false);
}

bool input_room(int16_t user_number) {
  if (!valid_user(user_number)) return false;
  const channel_queue& q = queues[user_number];
  return q.line_count < line_slots && q.status_count < status_slots - host_status_reserve;
}

bool drop_carrier(int16_t user_number) {
  if (!valid_user(user_number)) return false;
  ensure_poller();
  // A caller gone during a password check leaves no log-on: the check is
  // given up, and the lines typed behind the password go unread.
  if (give_up_password_work(user_number)) forget_lines(user_number);
  queues[user_number].carrier_lost = true;
  mark(user_number);
  return true;
}

size_t pending_statuses(int16_t user_number) {
  if (!valid_user(user_number)) return 0;
  const channel_queue& q = queues[user_number];
  return static_cast<size_t>(q.status_count) + static_cast<size_t>(std::popcount(q.kept_aside)) +
         (q.carrier_lost ? 1 : 0);
}

// Every channel with a status pending is served on every turn, except while
// its password check (or a sign-up's hash) is with a worker: its statuses and
// lines then wait for the verdict, in order.
void serve_channels() {
  const int count = channel_count < max_channels ? channel_count : max_channels;
  // A caller's status or line may change who is on, and what the monitor
  // shows.
  if (next_marked(0) < count) note_screen_change();
  for (int next = next_marked(0); next < count; next = next_marked(next + 1)) {
    const auto user = static_cast<int16_t>(next);
    if (!needs_serving(user)) {
      unmark(user);
      continue;
    }
    if (waiting_for_verdict(user)) continue;
    while (pending_statuses(user) > 0 && !waiting_for_verdict(user)) {
      const int16_t status = btusts_entry(user);
      if (status == status_input_ready) deliver_next_line(user);
      if (status == status_lost_carrier) call_ended(user);
    }
    release_held_input(user);
    if (!needs_serving(user)) unmark(user);
  }
  if (next_marked(0) < count) wake_by(clock_ms() + busy_turn_ms);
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
      btusts_entry(user);  // nothing pending: 192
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
    reset_line(user);
    lines[user].attached = true;
    lines[user].simulated = simulated;
    if (!open_channel(user)) {
      reset_line(user);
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

size_t receive_bytes(int16_t user_number, const char* bytes, size_t count) {
  if (!valid_user(user_number) || bytes == nullptr) return count;
  line_state& l = lines[user_number];
  if (l.hangup) return count;
  // Room is checked before every byte that may queue something: each queues
  // at most one line and one status. A run of letters queues nothing.
  const auto* typed = reinterpret_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < count;) {
    if (!input_room(user_number)) {
      l.input_held = true;
      mark(user_number);
      return i;
    }
    const size_t run = letters_run(l, typed + i, count - i);
    if (run > 0) {
      type_letters(user_number, typed + i, run);
      i += run;
      continue;
    }
    typed_byte(user_number, typed[i]);
    ++i;
  }
  return count;
}

void link_caller(int16_t user_number, const caller_link& link) {
  if (valid_user(user_number)) lines[user_number].link = link;
}

size_t take_output(int16_t user_number, char* into, size_t limit) {
  if (!valid_user(user_number) || into == nullptr) return 0;
  line_state& l = lines[user_number];
  const size_t n = l.output.size() < limit ? l.output.size() : limit;
  if (n == 0) return 0;
  std::memcpy(into, l.output.data(), n);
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
  if (lines[user_number].code == line_state::letters::utf8) {
    std::string letters;
    charset::cp437_to_utf8({bytes, count}, &letters);
    put_output(user_number, letters.data(), letters.size(), false);
    return;
  }
  put_output(user_number, bytes, count, false);
}

void set_client_echo(int16_t user_number, bool client_echoes) {
  if (valid_user(user_number)) lines[user_number].client_echoes = client_echoes;
}

void set_echo(int16_t user_number, bool on) {
  if (valid_user(user_number)) lines[user_number].echo = on;
}

void hang_up(int16_t user_number) {
  if (!valid_user(user_number)) return;
  if (lines[user_number].attached) {
    lines[user_number].hangup = true;
    tell_output_waiting(user_number);
    return;
  }
  drop_carrier(user_number);
}

}  // namespace emu
