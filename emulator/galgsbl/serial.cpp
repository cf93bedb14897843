// GALGSBL, the serial library: a queue of statuses and a queue of input lines
// per channel, _BTUSTS, and the host loop's serial work.
//
// The host runs every hooked routine (_BTUSTS, _PACCIT, _SHOCHL) on its one
// thread and never forks without exec: the extender's code aliases are
// MAP_SHARED, so a forked child would share the parent's patched pages.
#include <cstring>
#include <utility>

#include "emulator/control.h"
#include "emulator/serial_control.h"
#include "host/galgsbl.h"
#include "host/majorbbs.h"

namespace {

constexpr int max_channels = 256;
constexpr int status_slots = 64;
constexpr int line_slots = 8;
constexpr size_t line_size = 256;

struct channel_queue {
  int16_t statuses[status_slots];
  int status_head, status_count;
  char lines[line_slots][line_size];
  int line_head, line_count;
};
channel_queue queues[max_channels];
std::function<void(int16_t)> btusts_inner;
bool poller_added = false;

bool valid_user(int16_t user_number) {
  return user_number >= 0 && user_number < channel_count && user_number < max_channels;
}

void ensure_poller() {
  if (poller_added) return;
  poller_added = true;
  emu::add_poller(emu::serve_channels);
}

// The host calls _BTUSTS through its entry, never inlined: the entry is where
// the module's jump goes.
int16_t (*volatile btusts_entry)(int16_t) = _BTUSTS;

void wipe_line(char* line) { explicit_bzero(line, line_size); }

void deliver_next_line(int16_t user_number) {
  channel_queue& q = queues[user_number];
  if (q.line_count == 0) return;
  char* line = q.lines[q.line_head];
  q.line_head = (q.line_head + 1) % line_slots;
  --q.line_count;
  emu::deliver_input(user_number, line);
  wipe_line(line);
}

void forget_lines(int16_t user_number) {
  channel_queue& q = queues[user_number];
  for (auto& line : q.lines) wipe_line(line);
  q.line_head = q.line_count = 0;
}

}  // namespace

extern "C" __attribute__((noinline, visibility("default"))) int16_t _BTUSTS(int16_t user_number) {
  if (!valid_user(user_number)) return emu::status_nothing_pending;
  channel_queue& q = queues[user_number];
  if (q.status_count == 0) return emu::status_nothing_pending;
  const int16_t status = q.statuses[q.status_head];
  q.status_head = (q.status_head + 1) % status_slots;
  --q.status_count;
  if (btusts_inner) btusts_inner(user_number);
  return status;
}

namespace emu {

bool queue_status(int16_t user_number, int16_t status) {
  if (!valid_user(user_number)) return false;
  ensure_poller();
  channel_queue& q = queues[user_number];
  if (q.status_count == status_slots) return false;
  q.statuses[(q.status_head + q.status_count) % status_slots] = status;
  ++q.status_count;
  return true;
}

bool queue_input(int16_t user_number, const char* line) {
  if (!valid_user(user_number) || line == nullptr) return false;
  channel_queue& q = queues[user_number];
  if (q.line_count == line_slots) {
    queue_status(user_number, status_input_overflow);
    return false;
  }
  if (q.status_count == status_slots) return false;
  char* slot = q.lines[(q.line_head + q.line_count) % line_slots];
  copy_text(slot, line, line_size);
  ++q.line_count;
  return queue_status(user_number, status_input_ready);
}

bool drop_carrier(int16_t user_number) { return queue_status(user_number, status_lost_carrier); }

size_t pending_statuses(int16_t user_number) {
  return valid_user(user_number) ? static_cast<size_t>(queues[user_number].status_count) : 0;
}

void serve_channels() {
  for (int16_t user = 0; user < channel_count && user < max_channels; ++user) {
    while (queues[user].status_count > 0) {
      const int16_t status = btusts_entry(user);
      if (status == status_input_ready) deliver_next_line(user);
      if (status == status_lost_carrier) {
        forget_lines(user);
        free_channel(user);
      }
    }
  }
}

void set_btusts_inner(std::function<void(int16_t)> inner) { btusts_inner = std::move(inner); }

}  // namespace emu
