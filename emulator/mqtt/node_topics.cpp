#include "emulator/mqtt/node_topics.h"

#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>
#include <set>

#include "emulator/charset/cp437.h"
#include "emulator/control.h"
#include "host/majorbbs.h"

namespace emu {
namespace {

constexpr int64_t refresh_ms = 60 * 1000;

std::string utf8_of_cp437(const std::string& bytes) {
  std::string text;
  char glyph[4];
  for (char c : bytes) text.append(glyph, charset::cp437_utf8(static_cast<uint8_t>(c), glyph));
  return text;
}

// Local time with its offset, as ISO 8601 writes it: "2027-01-02T10:50:03+0100".
std::string local_time(int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm parts{};
  localtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &parts);
  return text;
}

std::string channel_hex(int channel) {
  char text[8];
  std::snprintf(text, sizeof text, "%02x", static_cast<unsigned>(channel));
  return text;
}

// Whether what a node topic tells of the caller, the idle time aside, changed.
bool same_call(const node& a, const node& b) {
  return a.user_id == b.user_id && a.where == b.where && a.transport == b.transport &&
         a.address == b.address && a.since_ms == b.since_ms;
}

}  // namespace

std::string node_json(const node& caller, std::string_view host, int64_t now_ms) {
  nlohmann::ordered_json object = {{"host", std::string(host)},
                                   {"channel", channel_hex(caller.channel)},
                                   {"user", utf8_of_cp437(caller.user_id)},
                                   {"where", utf8_of_cp437(caller.where)},
                                   {"transport", caller.transport},
                                   {"address", caller.address},
                                   {"since", local_time(caller.since_ms)}};
  object["idle"] = std::max<int64_t>(0, (now_ms - caller.last_input_ms) / 1000);
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string node_topics::topic(int channel) const { return prefix_ + channel_hex(channel); }

void node_topics::update(const sender& send, bool fresh) {
  const int64_t now = clock_ms();
  if (fresh) sent_.clear();
  std::set<int> in_use;
  for (const node& caller : node_list()) {
    in_use.insert(caller.channel);
    const auto it = sent_.find(caller.channel);
    if (it != sent_.end() && same_call(it->second.caller, caller) &&
        now - it->second.at_ms < refresh_ms)
      continue;
    if (send(topic(caller.channel), node_json(caller, host_, now)))
      sent_[caller.channel] = {caller, now};
  }
  if (fresh) {
    for (int16_t u = 0; u < channels_served(); ++u)
      if (in_use.count(channel_words[u]) == 0) send(topic(channel_words[u]), {});
    return;
  }
  for (auto it = sent_.begin(); it != sent_.end();) {
    if (in_use.count(it->first) == 0 && send(topic(it->first), {}))
      it = sent_.erase(it);
    else
      ++it;
  }
}

}  // namespace emu
