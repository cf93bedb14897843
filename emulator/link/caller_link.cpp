#include "emulator/link/caller_link.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "emulator/caller_audit.h"
#include "emulator/control.h"
#include "emulator/session_control.h"
#include "host/majorbbs.h"

namespace emu {

namespace {
int log_ons_per_address = default_log_ons_per_address;
}  // namespace

std::string busy_refusal() { return std::string(busy_message) + "\r\n"; }

// A negative limit becomes 0, which crowd_from takes as no limit.
void set_log_ons_per_address(int limit) { log_ons_per_address = limit < 0 ? 0 : limit; }

void audit_crowd_refused(const char* transport, const std::string& from) {
  audit_turned_away("Caller refused", "too many logging on from the address", transport, from);
}

bool over_address_limit(const std::string& from, size_t already) {
  if (log_ons_per_address == 0 || from.empty() || from == "127.0.0.1") return false;
  return already >= static_cast<size_t>(log_ons_per_address);
}

bool crowd_from(const std::string& from) {
  const int16_t count = channels_served();
  size_t callers = 0;
  for (int16_t user = 0; user < count; ++user)
    if (caller_attached(user) && !caller_simulated(user) && caller_address(user) == from &&
        logging_on(user))
      ++callers;
  return over_address_limit(from, callers);
}

bool logging_on(int16_t user_number) {
  if (!valid_user(user_number)) return false;
  const int16_t class_word = user_table[user_number].class_word;
  return class_word == class_logging_on || class_word == class_signing_up;
}

held_input::~held_input() { sodium_memzero(held_, sizeof held_); }

void held_input::type(int16_t user_number, const char* bytes, size_t count) {
  size_t taken = 0;
  // While older bytes are held, new ones queue behind them; offering them to the channel first
  // would break the typing order.
  if (!holding()) taken = receive_bytes(user_number, bytes, count);
  const size_t rest = std::min(count - taken, sizeof held_ - to_);
  std::memcpy(held_ + to_, bytes + taken, rest);
  to_ += rest;
}

void held_input::hand_on(int16_t user_number) {
  if (!holding()) return;
  // If 100 bytes are held and 60 are taken, from_ becomes 60 and the next call offers the other
  // 40. The wipe and reset wait until none remain.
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

// Meaningful only after done() has set since_; before that the sum is 4999.
int64_t hangup_watch::grace_ends_ms() const { return since_ + hangup_grace_ms; }

}  // namespace emu
