// The connection to the broker, driven by the host's loop: libmosquitto's
// socket watched by a poll handle, its keep-alive and the reconnections by a
// timer, so no call waits for the broker and no thread is started. A broker
// away is tried again after a delay that doubles up to half a minute. What
// is published goes out a few milliseconds later, together with what came
// meanwhile: the broker is sent one segment for many events, not one each.
#pragma once

#include <uv.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/mqtt/mqtt_settings.h"

struct mosquitto;

namespace emu {

class broker_link {
 public:
  struct callbacks {
    std::function<void()> connected;           // the broker accepted the connection
    std::function<void(int id)> acknowledged;  // the broker took the QoS 1 message `id`
    std::function<void()> lost;                // the connection ended
  };
  broker_link(const mqtt_endpoint& endpoint, callbacks calls);
  ~broker_link();
  broker_link(const broker_link&) = delete;
  broker_link& operator=(const broker_link&) = delete;

  // Sets the will and starts the first connection; false with `error` when
  // libmosquitto refuses the settings.
  bool start(const std::string& will_topic, std::string* error);
  bool connected() const { return connected_; }
  // Hands a message to libmosquitto, which writes what the socket takes now
  // and the rest when it is writable; its id, or -1 when not connected. What
  // is not acknowledged when a connection ends is forgotten with it (the
  // client is made anew), so what to send again is the caller's choice.
  int publish(const std::string& topic, std::string_view payload, int qos, bool retain);
  // At shutdown: publishes what is given, waits at most `budget_ms` for the
  // broker to take everything handed over, and disconnects.
  void finish(const std::string& topic, std::string_view payload, int budget_ms);

 private:
  bool make_client(std::string* error);
  void connect();
  void watch_socket();
  void stop_watching();
  void socket_ready(int events);
  void read_arrived();
  void tell_acknowledged();
  void tick();
  void after_io();
  void drop_connection();
  void send_queued();
  void arm_sender();

  const mqtt_endpoint& endpoint_;
  callbacks calls_;
  mosquitto* mosq_ = nullptr;
  uv_poll_t* poll_ = nullptr;  // while a socket is open
  int polled_fd_ = -1;
  int polled_events_ = 0;
  uv_timer_t* timer_ = nullptr;
  uv_timer_t* sender_ = nullptr;  // armed while messages wait to be sent
  bool connected_ = false;
  bool attempting_ = false;
  bool tried_before_ = false;
  std::string will_topic_;
  int64_t attempt_started_ms_ = 0;
  int64_t next_attempt_ms_ = 0;
  int delay_ms_ = 0;
  long long unacknowledged_ = 0;   // at shutdown, what is still to be taken
  std::vector<int> acknowledged_;  // acknowledged in the last read, not yet told

  friend struct broker_link_calls;
};

}  // namespace emu
