// A serial channel's status and line queues.
#include "emulator/galgsbl/channel_queue.h"

#include <bit>
#include <cstring>
#include <iterator>

#include "emulator/serial_control.h"
#include "host/majorbbs.h"

namespace galgsbl {

namespace {

// The statuses that tell of an event, which are never dropped: a full queue
// keeps them aside, one bit each.
constexpr int16_t event_statuses[] = {status_output_aborted, status_input_overflow,
                                      status_echo_overflow, status_output_overflow};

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
  return status_nothing_pending;
}

}  // namespace

bool channel_queue::push_status(int16_t status) {
  if (statuses_full()) {
    const int bit = event_bit(status);
    if (bit >= 0) kept_aside_ = static_cast<uint8_t>(kept_aside_ | (1u << bit));
    return false;
  }
  statuses_[(status_head_ + status_count_) % status_slots] = status;
  ++status_count_;
  return true;
}

int16_t channel_queue::take_status() {
  if (status_count_ > 0) {
    const int16_t status = statuses_[status_head_];
    status_head_ = (status_head_ + 1) % status_slots;
    --status_count_;
    return status;
  }
  if (kept_aside_ != 0) return take_kept_aside(kept_aside_);
  if (carrier_lost_) {
    carrier_lost_ = false;
    return status_lost_carrier;
  }
  return status_nothing_pending;
}

size_t channel_queue::pending_statuses() const {
  return static_cast<size_t>(status_count_) + static_cast<size_t>(std::popcount(kept_aside_)) +
         (carrier_lost_ ? 1 : 0);
}

void channel_queue::push_line(const char* line, bool echo_held) {
  const int slot = (line_head_ + line_count_) % line_slots;
  copy_text(lines_[slot], line, line_size);
  echo_held_[slot] = echo_held;
  ++line_count_;
}

channel_queue::taken_line channel_queue::take_line() {
  const int slot = line_head_;
  line_head_ = (line_head_ + 1) % line_slots;
  --line_count_;
  const taken_line taken = {lines_[slot], echo_held_[slot]};
  echo_held_[slot] = false;
  return taken;
}

void channel_queue::forget_lines() {
  explicit_bzero(lines_, sizeof lines_);
  for (bool& held : echo_held_) held = false;
  line_head_ = line_count_ = 0;
}

void channel_queue::clear() {
  forget_lines();
  carrier_lost_ = false;
  kept_aside_ = 0;
}

}  // namespace galgsbl
