// libmosquitto without its own loop: mosquitto_loop_read and _write when
// the poll handle finds the socket ready, mosquitto_loop_misc and the
// reconnections on a timer. The address is numeric, so a connection
// attempt never waits for a name server; the connect itself does not block.
#include "emulator/mqtt/broker_link.h"

#include <mosquitto.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "emulator/host_loop.h"

namespace emu {
namespace {

constexpr int keepalive_seconds = 30;
constexpr int first_delay_ms = 1000;
constexpr int longest_delay_ms = 30000;
// A connection the broker has not accepted by then is given up and tried again.
constexpr int64_t connect_patience_ms = 10000;
constexpr uint64_t tick_ms = 250;
// How long a published message waits for others to go out with.
constexpr uint64_t gather_ms = 20;
// Packets read at most in one look, before the loop goes on.
constexpr int read_batch = 1024;
// Messages handed to the socket and not yet acknowledged, at most.
constexpr int in_flight_limit = 1000;

int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// libmosquitto's callbacks, which reach the link through the client's object.
struct broker_link_calls {
  static void on_connect(mosquitto*, void* object, int result) {
    auto* link = static_cast<broker_link*>(object);
    if (result != 0) return;  // refused: the socket closes and the next attempt follows
    link->connected_ = true;
    link->attempting_ = false;
    link->delay_ms_ = first_delay_ms;
    if (link->calls_.connected) link->calls_.connected();
  }
  // Told later, outside libmosquitto's read: what the caller does then
  // (publish the next event) sets errno, which would end the read early.
  static void on_publish(mosquitto*, void* object, int id) {
    auto* link = static_cast<broker_link*>(object);
    if (link->unacknowledged_ > 0) --link->unacknowledged_;
    link->acknowledged_.push_back(id);
  }
};

broker_link::broker_link(const mqtt_endpoint& endpoint, callbacks calls)
    : endpoint_(endpoint), calls_(std::move(calls)), delay_ms_(first_delay_ms) {}

broker_link::~broker_link() {
  stop_watching();
  if (sender_ != nullptr) {
    uv_close(reinterpret_cast<uv_handle_t*>(sender_),
             [](uv_handle_t* h) { delete reinterpret_cast<uv_timer_t*>(h); });
  }
  if (timer_ != nullptr) {
    uv_close(reinterpret_cast<uv_handle_t*>(timer_),
             [](uv_handle_t* h) { delete reinterpret_cast<uv_timer_t*>(h); });
  }
  if (mosq_ != nullptr) mosquitto_destroy(mosq_);
}

bool broker_link::start(const std::string& will_topic, std::string* error) {
  mosquitto_lib_init();
  will_topic_ = will_topic;
  if (!make_client(error)) return false;
  timer_ = new uv_timer_t;
  uv_timer_init(host_loop(), timer_);
  timer_->data = this;
  uv_timer_start(
      timer_, [](uv_timer_t* t) { static_cast<broker_link*>(t->data)->tick(); }, tick_ms, tick_ms);
  uv_unref(reinterpret_cast<uv_handle_t*>(timer_));
  sender_ = new uv_timer_t;
  uv_timer_init(host_loop(), sender_);
  sender_->data = this;
  connect();
  return true;
}

// A client with nothing queued: made at the start and after every lost
// connection, so libmosquitto resends nothing on its own.
bool broker_link::make_client(std::string* error) {
  if (mosq_ != nullptr) mosquitto_destroy(mosq_);
  tried_before_ = false;
  const std::string client_id = "vantor-" + endpoint_.name;
  mosq_ = mosquitto_new(client_id.c_str(), true, this);
  if (mosq_ == nullptr) {
    *error = "cannot set up the MQTT client";
    return false;
  }
  // Published messages wait for send_queued() instead of a write each.
  mosquitto_threaded_set(mosq_, true);
  mosquitto_connect_callback_set(mosq_, broker_link_calls::on_connect);
  mosquitto_publish_callback_set(mosq_, broker_link_calls::on_publish);
  mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
  mosquitto_max_inflight_messages_set(mosq_, in_flight_limit);
  int failed = mosquitto_will_set(mosq_, will_topic_.c_str(), 7, "offline", 1, true);
  if (failed == MOSQ_ERR_SUCCESS && !endpoint_.user.empty())
    failed = mosquitto_username_pw_set(mosq_, endpoint_.user.c_str(), endpoint_.password.c_str());
  if (failed == MOSQ_ERR_SUCCESS && !endpoint_.ca_file.empty())
    failed =
        mosquitto_tls_set(mosq_, endpoint_.ca_file.c_str(), nullptr, nullptr, nullptr, nullptr);
  if (failed != MOSQ_ERR_SUCCESS) {
    *error = std::string("the MQTT client refuses its settings: ") + mosquitto_strerror(failed);
    return false;
  }
  return true;
}

// One attempt; a refusal on the spot waits for the next one like any other.
void broker_link::connect() {
  attempting_ = true;
  attempt_started_ms_ = steady_ms();
  const int result = tried_before_ ? mosquitto_reconnect_async(mosq_)
                                   : mosquitto_connect_async(mosq_, endpoint_.address.c_str(),
                                                             endpoint_.port, keepalive_seconds);
  tried_before_ = true;
  next_attempt_ms_ = attempt_started_ms_ + delay_ms_;
  delay_ms_ = std::min(delay_ms_ * 2, longest_delay_ms);
  if (result != MOSQ_ERR_SUCCESS || mosquitto_socket(mosq_) < 0) {
    attempting_ = false;
    return;
  }
  watch_socket();
}

void broker_link::watch_socket() {
  polled_fd_ = mosquitto_socket(mosq_);
  poll_ = new uv_poll_t;
  uv_poll_init_socket(host_loop(), poll_, polled_fd_);
  poll_->data = this;
  polled_events_ = 0;
  after_io();
}

void broker_link::stop_watching() {
  if (poll_ == nullptr) return;
  uv_poll_stop(poll_);
  uv_close(reinterpret_cast<uv_handle_t*>(poll_),
           [](uv_handle_t* h) { delete reinterpret_cast<uv_poll_t*>(h); });
  poll_ = nullptr;
  polled_fd_ = -1;
}

// What the broker sent, a packet a call: mosquitto_loop_read may stop
// after one packet (it takes an errno left from before for the socket
// having run dry), so it is called until the socket has run dry indeed.
void broker_link::read_arrived() {
  for (int i = 0; i < read_batch && mosquitto_socket(mosq_) == polled_fd_; ++i) {
    errno = 0;
    if (mosquitto_loop_read(mosq_, 1) != MOSQ_ERR_SUCCESS || errno == EAGAIN ||
        errno == EWOULDBLOCK)
      break;
  }
  tell_acknowledged();
}

void broker_link::tell_acknowledged() {
  std::vector<int> ids;
  ids.swap(acknowledged_);
  if (calls_.acknowledged)
    for (const int id : ids) calls_.acknowledged(id);
}

void broker_link::socket_ready(int events) {
  if (events & UV_READABLE) read_arrived();
  if (poll_ != nullptr && mosquitto_socket(mosq_) == polled_fd_ && (events & UV_WRITABLE))
    mosquitto_loop_write(mosq_, 1);
  after_io();
}

// After libmosquitto had the socket: the connection it closed is gone;
// otherwise the poll watches for what it waits on.
void broker_link::after_io() {
  tell_acknowledged();
  if (poll_ == nullptr) return;
  if (mosquitto_socket(mosq_) != polled_fd_) {
    drop_connection();
    return;
  }
  // Once connected, what the broker sends (acknowledgements, mostly) is
  // read when messages are sent and on the tick, not the moment it comes:
  // every wake of the loop is a turn over all the channels.
  const int events =
      (connected_ ? 0 : UV_READABLE) | (mosquitto_want_write(mosq_) ? UV_WRITABLE : 0);
  if (events == polled_events_) return;
  polled_events_ = events;
  if (events == 0) {
    uv_poll_stop(poll_);
    return;
  }
  uv_poll_start(poll_, events, [](uv_poll_t* p, int status, int ready) {
    auto* link = static_cast<broker_link*>(p->data);
    link->socket_ready(status < 0 ? UV_READABLE : ready);
  });
}

void broker_link::drop_connection() {
  stop_watching();
  const bool was_connected = connected_;
  connected_ = false;
  attempting_ = false;
  unacknowledged_ = 0;
  std::string unused;
  make_client(&unused);
  if (was_connected && calls_.lost) calls_.lost();
}

void broker_link::tick() {
  const int64_t now = steady_ms();
  if (poll_ != nullptr) {
    if (!connected_ && attempting_ && now - attempt_started_ms_ >= connect_patience_ms) {
      drop_connection();
      return;
    }
    if (connected_) read_arrived();
    if (poll_ != nullptr && mosquitto_socket(mosq_) == polled_fd_) mosquitto_loop_misc(mosq_);
    after_io();
    return;
  }
  if (now >= next_attempt_ms_) connect();
}

int broker_link::publish(const std::string& topic, std::string_view payload, int qos, bool retain) {
  if (!connected_ || poll_ == nullptr) return -1;
  int id = 0;
  const int result = mosquitto_publish(mosq_, &id, topic.c_str(), static_cast<int>(payload.size()),
                                       payload.data(), qos, retain);
  if (result != MOSQ_ERR_SUCCESS) return -1;
  if (qos > 0) ++unacknowledged_;
  arm_sender();
  return id;
}

// Everything published this turn, corked into as few segments as the
// socket takes; what does not fit now waits for the socket to be writable.
void broker_link::send_queued() {
  if (poll_ == nullptr || mosquitto_socket(mosq_) != polled_fd_) return;
  // The acknowledgements first: they may let more messages into the window.
  read_arrived();
  if (mosquitto_socket(mosq_) == polled_fd_) {
    int on = 1, off = 0;
    ::setsockopt(polled_fd_, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    mosquitto_loop_write(mosq_, 1);
    if (mosquitto_socket(mosq_) == polled_fd_)
      ::setsockopt(polled_fd_, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
  }
  after_io();
  // While the broker has messages to acknowledge, look again soon.
  if (poll_ != nullptr && unacknowledged_ > 0) arm_sender();
}

void broker_link::arm_sender() {
  if (uv_is_active(reinterpret_cast<uv_handle_t*>(sender_))) return;
  uv_timer_start(
      sender_, [](uv_timer_t* t) { static_cast<broker_link*>(t->data)->send_queued(); }, gather_ms,
      0);
}

void broker_link::finish(const std::string& topic, std::string_view payload, int budget_ms) {
  if (publish(topic, payload, 1, true) < 0) return;
  const int64_t end = steady_ms() + budget_ms;
  while (connected_ && poll_ != nullptr && unacknowledged_ > 0 && steady_ms() < end) {
    pollfd p{polled_fd_, static_cast<short>(POLLIN | (mosquitto_want_write(mosq_) ? POLLOUT : 0)),
             0};
    if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(1, end - steady_ms()))) <= 0) break;
    socket_ready((p.revents & (POLLIN | POLLHUP | POLLERR) ? UV_READABLE : 0) |
                 (p.revents & POLLOUT ? UV_WRITABLE : 0));
  }
  if (!connected_) return;
  stop_watching();
  mosquitto_disconnect(mosq_);
  connected_ = false;
}

}  // namespace emu
