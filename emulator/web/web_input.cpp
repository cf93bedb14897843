#include "emulator/web/web_input.h"

namespace web {

bool session_input::fail(std::string why) {
  if (error_.empty()) error_ = std::move(why);
  return false;
}

bool session_input::take(std::string_view message, bool binary, std::vector<uint16_t>* keys) {
  if (!error_.empty()) return false;
  if (!binary) return fail("a text message");
  if (message.size() > max_message)
    return fail("a message of " + std::to_string(message.size()) + " bytes (at most " +
                std::to_string(max_message) + ")");
  reader_.push(message.data(), message.size());
  console_link::message m;
  while (reader_.next(&m)) {
    if (m.type == console_link::kind::hello && m.from == console_link::role::console)
      greeted_ = true;
    else if (m.type == console_link::kind::key)
      keys->push_back(m.key);
    else
      return fail("a message no page sends");
  }
  if (reader_.failed()) return fail(reader_.error());
  return true;
}

}  // namespace web
