// What the host is told of its broker: where it is, the name and topics it
// publishes under, its credentials and TLS.
#pragma once

#include <cstddef>
#include <string>

namespace emu {

inline constexpr size_t default_mqtt_queue = 10000;

struct mqtt_settings {
  std::string broker;       // HOST:PORT; "" publishes nothing
  std::string name;         // the host's name in its topics and events; "": the machine's
  std::string prefix;       // "": vantor/<name>
  std::string credentials;  // a file of mode 0600: the user name, then the password, one a line
  std::string ca_file;      // TLS with the broker, its certificate checked against these
  size_t queue_limit = default_mqtt_queue;  // events kept while the broker is away
};

// What the publisher connects with, checked and read: the address resolved
// to a numeric one (so no reconnection waits for a name server), the
// credentials read. False with `error` naming the value or file at fault.
struct mqtt_endpoint {
  std::string address;  // numeric
  int port = 0;
  std::string name, prefix;
  std::string user, password;
  std::string ca_file;
  size_t queue_limit = default_mqtt_queue;
};
bool resolve_mqtt_settings(const mqtt_settings& settings, mqtt_endpoint* endpoint,
                           std::string* error);

}  // namespace emu
