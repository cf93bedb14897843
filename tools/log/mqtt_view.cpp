// A subscriber of its own on the broker: the events are turned back into
// entries (code page 437 again) so the filters act as on files; the node
// topics are retained, and a message this client sends itself after
// subscribing tells when the broker has handed over all of them.
#include "tools/log/mqtt_view.h"

#include <mosquitto.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>
#include <unordered_map>

#include "emulator/charset/cp437.h"
#include "emulator/mqtt/credentials.h"
#include "tools/log/entry_json.h"
#include "tools/log/kind.h"

namespace vlog {
namespace {

using json = nlohmann::json;
constexpr int keepalive_seconds = 30;
// The broker hands the retained node topics over at once; the wait for
// them ends here if the self-sent message never comes (an ACL refusing it).
constexpr std::chrono::seconds retained_patience{5};

bool fail(const std::string& message) {
  std::fprintf(stderr, "vantor-log: %s\n", message.c_str());
  return false;
}

// Each glyph's code point back to its byte, for all 256 bytes.
uint8_t cp437_byte(uint32_t code_point) {
  static const std::unordered_map<uint32_t, uint8_t> bytes = [] {
    std::unordered_map<uint32_t, uint8_t> m;
    for (int b = 255; b >= 0; --b) m[charset::cp437_code_point(static_cast<uint8_t>(b))] = b;
    return m;
  }();
  const auto it = bytes.find(code_point);
  return it == bytes.end() ? '?' : it->second;
}

// UTF-8 glyphs to the log's bytes; a character that is no glyph becomes "?".
std::string glyphs_to_cp437(const std::string& text) {
  std::string bytes;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : 4;
    uint32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length && i + k < text.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    bytes.push_back(static_cast<char>(length == 1 ? lead : cp437_byte(cp)));
    i += static_cast<size_t>(length);
  }
  return bytes;
}

// UTF-8 text from the broker as the terminal may show it: control
// characters (C0, DEL and C1) become "?", so no host's text can steer the
// reader's terminal.
void append_printable(std::string* out, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7F || c1) {
      out->push_back('?');
      i += c1 ? 1 : 0;
      continue;
    }
    out->push_back(static_cast<char>(c));
  }
}

std::string text_field(const json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// The host a status topic belongs to: the level before "/status".
std::string host_of_topic(std::string topic, const char* suffix) {
  topic.resize(topic.size() - std::strlen(suffix));
  const size_t slash = topic.rfind('/');
  return slash == std::string::npos ? topic : topic.substr(slash + 1);
}

bool ends_with(const std::string& text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class viewer {
 public:
  viewer(const mqtt_view_options& o, const entry_filter& filter, output_buffer& out)
      : o_(o), filter_(filter), out_(out) {}

  void message(const mosquitto_message& m) {
    const std::string topic = m.topic;
    const std::string payload(static_cast<const char*>(m.payload),
                              static_cast<size_t>(std::max(0, m.payloadlen)));
    if (topic == sync_topic_) {
      retained_done_ = true;
    } else if (ends_with(topic, "/event")) {
      event(payload);
    } else if (ends_with(topic, "/status")) {
      status(host_of_topic(topic, "/status"), payload);
    } else if (topic.find("/node/") != std::string::npos) {
      node(topic, payload);
    }
    out_.maybe_flush();
  }
  // The topics to subscribe to, the self-sent one last.
  std::vector<std::string> topics(const std::string& client_id) {
    sync_topic_ = "vantor-log/" + client_id + "/caught-up";
    if (o_.nodes) return {o_.prefix + "/status", o_.prefix + "/node/+", sync_topic_};
    return {o_.prefix + "/event"};
  }
  const std::string& sync_topic() const { return sync_topic_; }
  bool retained_done() const { return retained_done_; }
  // --nodes without --follow: the list as the broker holds it.
  void print_nodes() {
    for (const auto& [host, state] : statuses_) line_of_status(host, state);
    for (const auto& [key, object] : nodes_) line_of_node(object);
  }

 private:
  void event(const std::string& payload) {
    const json object = json::parse(payload, nullptr, false);
    if (!object.is_object()) return;
    const std::string host = text_field(object, "host");
    if (text_field(object, "kind") == "dropped") {
      if (o_.json) {
        out_.text() += object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
      } else {
        append_printable(&out_.text(), host_column(host) + " " + text_field(object, "date") +
                                           " | " + text_field(object, "time") + " | " +
                                           text_field(object, "data"));
        out_.text() += "\n";
      }
      return;
    }
    // The entry again in the log's own bytes, as the filters take it.
    const std::string date = text_field(object, "date"), time = text_field(object, "time");
    const std::string user = glyphs_to_cp437(text_field(object, "user"));
    const std::string data = glyphs_to_cp437(text_field(object, "data"));
    log_entry entry;
    entry.date = date;
    entry.time = time;
    entry.user = user;
    entry.data = data;
    entry.channel =
        static_cast<uint16_t>(std::strtoul(text_field(object, "channel").c_str(), nullptr, 16));
    const auto status = object.find("status");
    entry.status =
        status != object.end() && status->is_number_integer() ? status->get<int16_t>() : 0;
    entry.forged_marker =
        kind_of(entry) == entry_kind::password && text_field(object, "kind") != "password";
    if (!filter_.keeps(entry)) return;
    if (o_.json) {
      append_entry_json(&out_.text(), entry, host);
      out_.text() += "\n";
      return;
    }
    char line[80];
    std::snprintf(line, sizeof line, " | %-30.30s | %02x | %3d | ", user.c_str(),
                  static_cast<unsigned>(entry.channel), static_cast<int>(entry.status));
    append_printable(&out_.text(), host_column(host));
    append_shown(&out_.text(), " " + date + " | " + time + line + data, o_.mode);
    out_.text() += "\n";
  }

  void status(const std::string& host, const std::string& payload) {
    statuses_[host] = payload;
    if (caught_up()) line_of_status(host, payload);
  }

  void node(const std::string& topic, const std::string& payload) {
    if (payload.empty()) {
      const auto it = nodes_.find(topic);
      if (it == nodes_.end()) return;
      if (caught_up()) {
        json freed = it->second;
        freed["user"] = "";
        freed["where"] = "(free)";
        freed.erase("idle");
        line_of_node(freed);
      }
      nodes_.erase(it);
      return;
    }
    json object = json::parse(payload, nullptr, false);
    if (!object.is_object()) return;
    nodes_[topic] = object;
    if (caught_up()) line_of_node(object);
  }

  bool caught_up() const { return o_.follow && retained_done_; }

  static std::string host_column(const std::string& host) {
    std::string column = host.substr(0, 16);
    column.resize(16, ' ');
    return column;
  }

  void line_of_status(const std::string& host, const std::string& state) {
    if (o_.json) {
      out_.text() += json({{"host", host}, {"status", state}})
                         .dump(-1, ' ', false, json::error_handler_t::replace) +
                     "\n";
      return;
    }
    append_printable(&out_.text(), host_column(host) + " " + state);
    out_.text() += "\n";
  }

  void line_of_node(const json& node) {
    if (o_.json) {
      out_.text() += node.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
      return;
    }
    const auto idle = node.find("idle");
    char line[256];
    std::snprintf(line, sizeof line, " %-2s  %-30.30s %-16.16s %-9.9s %-21.21s %s %s",
                  text_field(node, "channel").c_str(), text_field(node, "user").c_str(),
                  text_field(node, "where").c_str(), text_field(node, "transport").c_str(),
                  text_field(node, "address").c_str(), text_field(node, "since").c_str(),
                  idle != node.end() && idle->is_number()
                      ? (std::to_string(idle->get<long long>()) + "s").c_str()
                      : "");
    append_printable(&out_.text(), host_column(text_field(node, "host")) + line);
    out_.text() += "\n";
  }

  const mqtt_view_options& o_;
  const entry_filter& filter_;
  output_buffer& out_;
  std::string sync_topic_;
  bool retained_done_ = false;
  std::map<std::string, std::string> statuses_;
  std::map<std::string, json> nodes_;
};

struct session {
  viewer* view;
  const mqtt_view_options& options;
  std::vector<std::string> topics;
  bool subscribed = false;
};

void on_connect(mosquitto* mosq, void* object, int result) {
  auto* s = static_cast<session*>(object);
  if (result != 0) {
    fail(std::string("the broker refused the connection: ") + mosquitto_connack_string(result));
    return;
  }
  std::vector<char*> names;
  for (std::string& t : s->topics) names.push_back(t.data());
  mosquitto_subscribe_multiple(mosq, nullptr, static_cast<int>(names.size()), names.data(), 1, 0,
                               nullptr);
}

void on_subscribe(mosquitto* mosq, void* object, int, int, const int*) {
  auto* s = static_cast<session*>(object);
  s->subscribed = true;
  if (!s->options.nodes)
    std::fprintf(stderr, "vantor-log: following the events of every host at %s\n",
                 s->options.broker.c_str());
  // Sent after the subscriptions: it comes back behind every retained message.
  if (!s->view->sync_topic().empty())
    mosquitto_publish(mosq, nullptr, s->view->sync_topic().c_str(), 1, "1", 1, false);
}

void on_message(mosquitto*, void* object, const mosquitto_message* m) {
  static_cast<session*>(object)->view->message(*m);
}

bool split_broker(const std::string& text, std::string* host, int* port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  *host = text.substr(0, colon);
  if (host->size() > 2 && host->front() == '[' && host->back() == ']')
    *host = host->substr(1, host->size() - 2);
  char* end = nullptr;
  const long value = std::strtol(text.c_str() + colon + 1, &end, 10);
  *port = static_cast<int>(value);
  return *end == '\0' && value >= 1 && value <= 65535;
}

}  // namespace

int view_mqtt(const mqtt_view_options& o, const entry_filter& filter, output_buffer& out) {
  std::string host;
  int port = 0;
  if (!split_broker(o.broker, &host, &port))
    return fail("--mqtt must be HOST:PORT, not \"" + o.broker + "\""), 2;
  if (!o.nodes && !o.follow)
    return fail(
               "the broker keeps no events: --mqtt shows them as they come with --follow "
               "(--nodes shows the node lists)"),
           2;
  std::string user, password;
  std::string error;
  if (!o.credentials.empty() &&
      !emu::read_mqtt_credentials(o.credentials, &user, &password, &error))
    return fail(error), 1;
  mosquitto_lib_init();
  const std::string client_id =
      "vantor-log-" + (o.session.empty() ? std::to_string(::getpid()) : o.session);
  viewer view(o, filter, out);
  session s{&view, o, view.topics(client_id)};
  mosquitto* mosq = mosquitto_new(client_id.c_str(), o.session.empty(), &s);
  if (mosq == nullptr) return fail("cannot set up the MQTT client"), 1;
  mosquitto_connect_callback_set(mosq, on_connect);
  mosquitto_subscribe_callback_set(mosq, on_subscribe);
  mosquitto_message_callback_set(mosq, on_message);
  if (!user.empty()) mosquitto_username_pw_set(mosq, user.c_str(), password.c_str());
  if (!o.ca_file.empty() &&
      mosquitto_tls_set(mosq, o.ca_file.c_str(), nullptr, nullptr, nullptr, nullptr) != 0) {
    mosquitto_destroy(mosq);
    return fail("the CA file " + o.ca_file + " cannot be used"), 1;
  }
  if (mosquitto_connect(mosq, host.c_str(), port, keepalive_seconds) != MOSQ_ERR_SUCCESS) {
    mosquitto_destroy(mosq);
    return fail("cannot reach the broker at " + o.broker), 1;
  }
  const auto started = std::chrono::steady_clock::now();
  bool caught_up = false;
  int result = 0;
  while (o.stop == nullptr || *o.stop == 0) {
    if (mosquitto_loop(mosq, 100, 1) != MOSQ_ERR_SUCCESS) {
      // The broker went away: try again, as long as the view follows.
      if (!o.follow) {
        fail("lost the broker at " + o.broker);
        result = 1;
        break;
      }
      out.flush();
      std::this_thread::sleep_for(std::chrono::seconds(1));
      mosquitto_reconnect(mosq);
      continue;
    }
    if (!caught_up &&
        (!o.nodes || view.retained_done() ||
         (s.subscribed && std::chrono::steady_clock::now() - started > retained_patience))) {
      caught_up = true;
      if (o.nodes) view.print_nodes();
      if (!o.follow) break;
    }
    out.flush();
  }
  out.flush();
  mosquitto_disconnect(mosq);
  mosquitto_destroy(mosq);
  return result;
}

}  // namespace vlog
