// The host's own settings file BBSHOST.CFG: "key = value" lines.
#pragma once

#include <optional>
#include <string>

struct host_config {
  std::optional<int> channels;
  std::optional<int> cleanup_minutes;  // after local midnight
  std::optional<bool> log_to_disk;     // "yes" or "no"
  // The broker the host publishes to, and how (see mqtt_options.h).
  std::optional<std::string> mqtt, mqtt_name, mqtt_prefix, mqtt_credentials, mqtt_ca;
  // The web console's TLS: a PEM certificate (chain) and its private key.
  std::string web_certificate, web_key;
};

// Reads `name`; false and "NAME line N: ..." when a line is malformed. A
// missing file is no error.
bool read_host_config(const std::string& name, host_config* config, std::string* error);
// "HH:MM" to minutes after midnight, or nothing.
std::optional<int> parse_time_of_day(const std::string& text);
// The text without the blanks, tabs and carriage returns at either end.
std::string trimmed(const std::string& text);
