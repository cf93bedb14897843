#include "emulator/link/caller_link.h"

#include "emulator/control.h"

namespace emu {

namespace {
constexpr int64_t hangup_grace_ms = 5000;
}  // namespace

std::string busy_refusal() { return std::string(busy_message) + "\r\n"; }

bool hangup_watch::due(int16_t user_number, bool connection_drained) {
  if (!hangup_requested(user_number)) return false;
  if (since_ < 0) since_ = clock_ms();
  const bool sent_all = connection_drained && output_pending(user_number) == 0;
  return sent_all || clock_ms() - since_ >= hangup_grace_ms;
}

}  // namespace emu
