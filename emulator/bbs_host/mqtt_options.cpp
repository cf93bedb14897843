#include "emulator/bbs_host/mqtt_options.h"

void add_mqtt_options(CLI::App& app, emu::mqtt_settings* s) {
  app.add_option("--mqtt", s->broker,
                 "Publish the monitor's events and the node list to the MQTT broker at HOST:PORT");
  app.add_option("--mqtt-name", s->name,
                 "The host's name in its topics and events (default: the machine's name)");
  app.add_option("--mqtt-prefix", s->prefix, "The topics' prefix (default: vantor/NAME)");
  app.add_option("--mqtt-credentials", s->credentials,
                 "A file of mode 0600 with the broker's user name, then the password, one a line");
  app.add_option("--mqtt-ca", s->ca_file,
                 "Talk TLS with the broker, its certificate checked against this CA file");
  app.add_option("--mqtt-queue", s->queue_limit,
                 "Events kept while the broker is away; past them the oldest are dropped")
      ->check(CLI::Range(size_t{0}, size_t{10000000}))
      ->capture_default_str();
}

void take_mqtt_config(const host_config& config, emu::mqtt_settings* s) {
  const auto take = [](const std::optional<std::string>& from, std::string* to) {
    if (to->empty() && from) *to = *from;
  };
  take(config.mqtt, &s->broker);
  take(config.mqtt_name, &s->name);
  take(config.mqtt_prefix, &s->prefix);
  take(config.mqtt_credentials, &s->credentials);
  take(config.mqtt_ca, &s->ca_file);
}
