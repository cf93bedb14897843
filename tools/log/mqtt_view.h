// vantor-log --mqtt: the events and node lists of every host that publishes
// to a broker, as they come, each line with its host.
#pragma once

#include <csignal>
#include <string>

#include "tools/log/filter.h"
#include "tools/log/output.h"
#include "tools/log/text.h"

namespace vlog {

struct mqtt_view_options {
  std::string broker;               // HOST:PORT
  std::string prefix = "vantor/+";  // every host's prefix; "+" stands for any level
  std::string credentials;          // a file of mode 0600: user name, then password
  std::string ca_file;              // TLS when given
  // A session the broker keeps while the view is away (and, with its
  // persistence on, across its restart): the events meanwhile come after.
  std::string session;
  bool follow = false;  // keep going until a signal
  bool nodes = false;   // the node lists instead of the events
  bool json = false;
  byte_mode mode = byte_mode::utf8;
  const volatile std::sig_atomic_t* stop = nullptr;
};

// The exit code: 0, 1 when the broker cannot be reached or the
// credentials file is refused (said on standard error), 2 for a wrong value.
int view_mqtt(const mqtt_view_options& options, const entry_filter& filter, output_buffer& out);

}  // namespace vlog
