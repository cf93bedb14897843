// The queues of one serial channel: the statuses _BTUSTS reports, in order,
// with the events a full queue keeps aside and the carrier's loss reported
// after them; and the caller's finished lines, each wiped once taken.
#pragma once

#include <cstddef>
#include <cstdint>

#include "emulator/galgsbl/line_discipline.h"

namespace galgsbl {

class channel_queue {
 public:
  static constexpr int status_slots = 64;
  // Slots of the status queue a caller's typing never takes: kept for what
  // the host itself reports (output empty, housekeeping, output overflow).
  static constexpr int host_status_reserve = 16;
  static constexpr int line_slots = 8;

  // False when the queue is full; a status that tells of an event
  // (status_output_aborted and the three overflows of input, echo and
  // output) is then kept aside, and reported once the queue has been read
  // (the same one kept aside twice is reported once).
  bool push_status(int16_t status);
  // The oldest status, then those kept aside, then the carrier's loss;
  // status_nothing_pending when nothing is pending.
  int16_t take_status();
  void lose_carrier() { carrier_lost_ = true; }
  size_t pending_statuses() const;

  bool lines_full() const { return line_count_ == line_slots; }
  bool statuses_full() const { return status_count_ == status_slots; }
  bool has_lines() const { return line_count_ > 0; }
  // Whether the caller's typing may queue another line and status.
  bool room_for_typing() const {
    return line_count_ < line_slots && status_count_ < status_slots - host_status_reserve;
  }
  // Keeps a copy of the line; the queue must not be full.
  void push_line(const char* line, bool echo_held);
  struct taken_line {
    char* text;      // in its slot until the next line is pushed: wipe it when done
    bool echo_held;  // typed ahead: its echo is still to show
  };
  // The oldest line; the queue must hold one.
  taken_line take_line();
  // Every line wiped unread.
  void forget_lines();
  // The call is over: its lines wiped, what was kept aside and the carrier's
  // loss forgotten.
  void clear();

 private:
  int16_t statuses_[status_slots] = {};
  int status_head_ = 0, status_count_ = 0;
  bool carrier_lost_ = false;  // reported after the queued statuses
  uint8_t kept_aside_ = 0;     // event statuses that found the queue full, by bit
  char lines_[line_slots][line_size] = {};
  bool echo_held_[line_slots] = {};
  int line_head_ = 0, line_count_ = 0;
};

}  // namespace galgsbl
