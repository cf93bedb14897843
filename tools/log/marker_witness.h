// Which password markers in the log a log-on wrote. The module logs a
// log-on's marker exactly as it logs a caller's line that reads
// "<password>" (status 3, the marker as data), so the format alone cannot
// tell them apart; the order of a channel's entries can.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "tools/log/entry.h"

namespace vlog {

// Sees every entry in the order logged, each file after the one before,
// and marks those that look like a marker but follow no log-on's prompts
// (log_entry::forged_marker). A marker is a log-on's when
// - its channel is not on line since a "<password>" the log shows (a
//   carrier lost, or the monitor's start, ends that), and
// - the channel's entry before it is the user-ID the caller typed at the
//   prompt (an input line whose data is its own user column) or a refused
//   log-on's "<invalid password>", under the same user-ID in any case.
class marker_witness {
 public:
  void see(log_entry* entry);

 private:
  enum class last_seen { other, user_id_line, refused_marker };
  struct channel_memory {
    bool on_line = false;
    last_seen last = last_seen::other;
    std::string last_user;
  };
  std::unordered_map<uint16_t, channel_memory> channels_;
};

}  // namespace vlog
