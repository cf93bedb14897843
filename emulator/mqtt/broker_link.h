// The connection to the broker, driven by the host's loop: libmosquitto's
// socket watched by a poll handle, its keep-alive and the reconnections by a
// timer, so no call waits for the broker and no thread is started. A broker
// away is tried again after a delay that doubles up to half a minute.
#pragma once

#include <uv.h>

#include <functional>
#include <string>
#include <string_view>

#include "emulator/mqtt/mqtt_settings.h"

struct mosquitto;

namespace emu {

class broker_link {
 public:
  struct callbacks {
    std::function<void()> connected;     // the broker accepted the connection
    std::function<void()> acknowledged;  // a QoS 1 message was taken by the broker
    std::function<void()> lost;          // the connection ended
  };
  broker_link(const mqtt_endpoint& endpoint, callbacks calls);
  ~broker_link();
  broker_link(const broker_link&) = delete;
  broker_link& operator=(const broker_link&) = delete;

  // Sets the will and starts the first connection; false with `error` when
  // libmosquitto refuses the settings.
  bool start(const std::string& will_topic, std::string* error);
  bool connected() const { return connected_; }
  // QoS 1 messages handed over on this connection and not yet acknowledged.
  long long in_flight() const { return unacknowledged_; }
  // Hands a message to libmosquitto, which writes what the socket takes now
  // and the rest when it is writable; false when not connected.
  bool publish(const std::string& topic, std::string_view payload, int qos, bool retain);
  // At shutdown: publishes what is given, waits at most `budget_ms` for the
  // broker to take everything handed over, and disconnects.
  void finish(const std::string& topic, std::string_view payload, int budget_ms);

 private:
  void connect();
  void watch_socket();
  void stop_watching();
  void socket_ready(int events);
  void tick();
  void after_io();
  void drop_connection();

  const mqtt_endpoint& endpoint_;
  callbacks calls_;
  mosquitto* mosq_ = nullptr;
  uv_poll_t* poll_ = nullptr;  // while a socket is open
  int polled_fd_ = -1;
  int polled_events_ = 0;
  uv_timer_t* timer_ = nullptr;
  bool connected_ = false;
  bool attempting_ = false;
  bool tried_before_ = false;
  int64_t attempt_started_ms_ = 0;
  int64_t next_attempt_ms_ = 0;
  int delay_ms_ = 0;
  long long unacknowledged_ = 0;

  friend struct broker_link_calls;
};

}  // namespace emu
