#include "emulator/link/caller_link.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "emulator/control.h"

namespace emu {

namespace {
constexpr int64_t hangup_grace_ms = 5000;
}  // namespace

std::string busy_refusal() { return std::string(busy_message) + "\r\n"; }

held_input::~held_input() { sodium_memzero(held_, sizeof held_); }

void held_input::type(int16_t user_number, const char* bytes, size_t count) {
  size_t taken = 0;
  if (!holding()) taken = receive_bytes(user_number, bytes, count);
  const size_t rest = std::min(count - taken, sizeof held_ - to_);
  std::memcpy(held_ + to_, bytes + taken, rest);
  to_ += rest;
}

void held_input::hand_on(int16_t user_number) {
  if (!holding()) return;
  from_ += receive_bytes(user_number, held_ + from_, to_ - from_);
  if (holding()) return;
  sodium_memzero(held_, sizeof held_);
  from_ = to_ = 0;
}

bool hangup_watch::done(int16_t user_number, bool connection_drained) {
  if (since_ < 0) since_ = clock_ms();
  const bool sent_all = connection_drained && output_pending(user_number) == 0;
  return sent_all || clock_ms() - since_ >= hangup_grace_ms;
}

}  // namespace emu
