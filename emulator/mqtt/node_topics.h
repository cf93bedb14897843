// The retained node topics: each channel in use as one JSON object, sent
// again when who is on it or what they do changes, and a minute after the
// last time so the idle time stays near the truth; emptied when the channel
// frees.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "emulator/node_list.h"

namespace emu {

class node_topics {
 public:
  using sender = std::function<bool(const std::string& topic, std::string_view payload)>;
  node_topics(std::string prefix, std::string host) : prefix_(prefix + "/node/"), host_(host) {}
  // Sends what changed since the last look; `fresh` sends every channel (a
  // new connection), the free ones empty.
  void update(const sender& send, bool fresh);

 private:
  std::string topic(int channel) const;
  std::string prefix_, host_;
  struct sent {
    node caller;  // as sent, its last input aside
    int64_t at_ms = 0;
  };
  std::map<int, sent> sent_;
};

// The object for one channel, "idle" (in seconds) last.
std::string node_json(const node& caller, std::string_view host, int64_t now_ms);

}  // namespace emu
