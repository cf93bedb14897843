// The broker's address and the credentials file, checked once at start-up.
#include "emulator/mqtt/mqtt_settings.h"

#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>

#include "emulator/control.h"
#include "emulator/mqtt/credentials.h"

namespace emu {
namespace {

// "HOST:PORT" or "[V6]:PORT", the host resolved to its first address.
bool resolve_broker(const std::string& text, mqtt_endpoint* endpoint, std::string* error) {
  const size_t colon = text.rfind(':');
  std::string host = colon == std::string::npos ? "" : text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  const std::string port = colon == std::string::npos ? "" : text.substr(colon + 1);
  int number = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (host.empty() || ec != std::errc() || end != port.data() + port.size() || number < 1 ||
      number > 65535) {
    *error = "--mqtt must be HOST:PORT, not " + quoted(text);
    return false;
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int failed = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); failed != 0) {
    *error = "--mqtt: cannot resolve " + quoted(host) + ": " + ::gai_strerror(failed);
    return false;
  }
  char numeric[NI_MAXHOST];
  const int named = ::getnameinfo(found->ai_addr, found->ai_addrlen, numeric, sizeof numeric,
                                  nullptr, 0, NI_NUMERICHOST);
  ::freeaddrinfo(found);
  if (named != 0) {
    *error = "--mqtt: cannot resolve " + quoted(host);
    return false;
  }
  endpoint->address = numeric;
  endpoint->port = number;
  return true;
}

std::string machine_name() {
  char name[HOST_NAME_MAX + 1] = "";
  if (::gethostname(name, sizeof name) != 0 || name[0] == '\0') return "bbs";
  name[HOST_NAME_MAX] = '\0';
  return name;
}

// A topic level of the name: MQTT gives "+", "#" and "/" meanings of their
// own; a control character would reach every view's terminal.
bool usable_name(const std::string& name) {
  return !name.empty() && name.find_first_of("+#/") == std::string::npos &&
         std::none_of(name.begin(), name.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

}  // namespace

bool resolve_mqtt_settings(const mqtt_settings& settings, mqtt_endpoint* endpoint,
                           std::string* error) {
  if (!resolve_broker(settings.broker, endpoint, error)) return false;
  endpoint->name = settings.name.empty() ? machine_name() : settings.name;
  if (!usable_name(endpoint->name)) {
    *error =
        "--mqtt-name must be a topic level (no \"/\", \"+\", \"#\" or control characters), not " +
        quoted(endpoint->name);
    return false;
  }
  endpoint->prefix = settings.prefix.empty() ? "vantor/" + endpoint->name : settings.prefix;
  if (endpoint->prefix.find_first_of("+#") != std::string::npos || endpoint->prefix.back() == '/') {
    *error = "--mqtt-prefix must be a topic without \"+\", \"#\" or a \"/\" at its end, not " +
             quoted(endpoint->prefix);
    return false;
  }
  if (!settings.credentials.empty() &&
      !read_mqtt_credentials(settings.credentials, &endpoint->user, &endpoint->password, error))
    return false;
  if (!settings.ca_file.empty() && ::access(settings.ca_file.c_str(), R_OK) != 0) {
    *error = "the MQTT CA file " + quoted(settings.ca_file) + " cannot be read";
    return false;
  }
  endpoint->ca_file = settings.ca_file;
  endpoint->queue_limit = settings.queue_limit;
  return true;
}

}  // namespace emu
