#include "emulator/bbs_host/host_config.h"

#include <charconv>
#include <sstream>

#include "emulator/control.h"

namespace {
std::optional<int> parse_int(const std::string& text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}
// The text-valued keys of the broker's settings.
std::optional<std::string>* mqtt_key(host_config* config, const std::string& key) {
  if (key == "mqtt") return &config->mqtt;
  if (key == "mqtt-name") return &config->mqtt_name;
  if (key == "mqtt-prefix") return &config->mqtt_prefix;
  if (key == "mqtt-credentials") return &config->mqtt_credentials;
  if (key == "mqtt-ca") return &config->mqtt_ca;
  return nullptr;
}
}  // namespace

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

std::optional<int> parse_time_of_day(const std::string& text) {
  // Both fields need two digits: "3:00" has four characters and is refused, "03:00" passes and
  // gives 3 * 60 + 0 = 180.
  if (text.size() != 5 || text[2] != ':') return std::nullopt;
  auto hours = parse_int(text.substr(0, 2));
  auto minutes = parse_int(text.substr(3, 2));
  if (!hours || !minutes || *hours < 0 || *hours > 23 || *minutes < 0 || *minutes > 59) {
    return std::nullopt;
  }
  return *hours * 60 + *minutes;
}

bool read_host_config(const std::string& name, host_config* config, std::string* error) {
  std::string text;
  if (!emu::read_file_if_any(name, &text, error)) return false;
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::string content = trimmed(line);
    if (content.empty() || content[0] == '#') continue;
    const std::string where = name + " line " + std::to_string(number) + ": ";
    size_t equals = content.find('=');
    if (equals == std::string::npos) {
      *error = where + "expected \"key = value\"";
      return false;
    }
    std::string key = trimmed(content.substr(0, equals));
    std::string value = trimmed(content.substr(equals + 1));
    if (key == "channels") {
      auto n = parse_int(value);
      if (!n || *n < 1 || *n > emu::max_channels) {
        *error = where + "channels must be 1 to " + std::to_string(emu::max_channels) + ", not " +
                 emu::quoted(value);
        return false;
      }
      config->channels = *n;
    } else if (key == "cleanup-at") {
      auto minutes = parse_time_of_day(value);
      if (!minutes) {
        *error = where + "cleanup-at must be HH:MM, not " + emu::quoted(value);
        return false;
      }
      config->cleanup_minutes = *minutes;
    } else if (key == "log-to-disk") {
      if (value != "yes" && value != "no") {
        *error = where + "log-to-disk must be yes or no, not " + emu::quoted(value);
        return false;
      }
      config->log_to_disk = value == "yes";
    } else if (std::optional<std::string>* text = mqtt_key(config, key)) {
      if (value.empty()) {
        *error = where + key + " needs a value";
        return false;
      }
      *text = value;
    } else if (key == "web-certificate" || key == "web-key") {
      if (value.empty()) {
        *error = where + key + " must name a file";
        return false;
      }
      (key == "web-key" ? config->web_key : config->web_certificate) = value;
    } else {
      *error = where + "unknown key " + emu::quoted(key);
      return false;
    }
  }
  return true;
}
