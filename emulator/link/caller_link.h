// What every kind of caller connection (telnet, SSH) does with its serial
// channel, whatever carries the bytes: the busy refusal, moving the
// channel's output to the connection a bounded amount at a time, and the
// host's hang-up, which waits for the output to leave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "emulator/serial_control.h"

namespace emu {

inline constexpr const char* busy_message = "All channels are busy. Please call again later.";
// The busy message as a caller reads it, line end included.
std::string busy_refusal();

// The channel's output handed to `send(const char*, size_t)` in chunks while
// the connection holds less than `backlog` bytes unsent; `unsent()` says how
// much it holds. Callers that stop reading thus fill their own connection and
// then the channel's bounded buffer, never the host's memory.
template <typename Send, typename Unsent>
void forward_output(int16_t user_number, size_t backlog, Send send, Unsent unsent) {
  char chunk[4096];
  while (unsent() < backlog) {
    const size_t n = take_output(user_number, chunk, sizeof chunk);
    if (n == 0) break;
    send(chunk, n);
  }
}

// The host's hang-up of one connection: once asked, the connection closes
// when everything was sent or after a grace period, so that a caller who
// stops reading cannot keep the channel.
class hangup_watch {
 public:
  // True when the connection should close now; `connection_drained` says
  // whether the connection itself holds nothing unsent.
  bool due(int16_t user_number, bool connection_drained);

 private:
  int64_t since_ = -1;
};

}  // namespace emu
