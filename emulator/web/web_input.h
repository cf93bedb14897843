// What a browser's web session sends over its WebSocket: binary messages
// holding the console socket's own messages (console_socket/protocol.h), its
// hello first (a console's), then key codes. Anything else ends the session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/console_socket/protocol.h"

namespace web {

// A page sends a hello or a few keys at once; a longer message is no page's.
inline constexpr size_t max_message = 64;

class session_input {
 public:
  // One whole WebSocket message: its keys added to `keys`. False and why
  // when it is malformed (text, too long, no hello first, a message a
  // console never sends), for good.
  bool take(std::string_view message, bool binary, std::vector<uint16_t>* keys);
  bool greeted() const { return greeted_; }
  const std::string& error() const { return error_; }

 private:
  bool fail(std::string why);

  console_link::reader reader_{console_link::sender::console};
  bool greeted_ = false;
  std::string error_;
};

}  // namespace web
