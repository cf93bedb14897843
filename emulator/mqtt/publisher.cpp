// The activity log's lines, as the host's file layer sees them written,
// parsed with vantor-log's parser into vantor-log's JSON, queued and handed
// to the broker a window at a time; the node list looked at every second.
#include "emulator/mqtt/publisher.h"

#include <deque>
#include <memory>
#include <nlohmann/json.hpp>

#include "emulator/control.h"
#include "emulator/host_loop.h"
#include "emulator/mqtt/broker_link.h"
#include "emulator/mqtt/event_queue.h"
#include "emulator/mqtt/node_topics.h"
#include "host/majorbbs.h"
#include "tools/log/entry_json.h"
#include "tools/log/marker_witness.h"

namespace emu {
namespace {

// The module's activity log, whose lines are the monitor's events.
constexpr const char* activity_log = "QD_VN.LOG";
// Events handed to the broker and not yet acknowledged, at most: the rest
// wait in the host's own bounded queue, not in libmosquitto's unbounded one.
constexpr size_t event_window = 500;
constexpr uint64_t node_look_ms = 1000;
constexpr int shutdown_budget_ms = 1000;

class publisher {
  using sent_event = event_queue::sent_event;

 public:
  explicit publisher(const mqtt_endpoint& endpoint)
      : endpoint_(endpoint),
        status_topic_(endpoint.prefix + "/status"),
        event_topic_(endpoint.prefix + "/event"),
        queue_(endpoint.queue_limit),
        nodes_(endpoint.prefix, endpoint.name),
        link_(endpoint_,
              {[this] { connected(); }, [this](int id) { acknowledged(id); }, [this] { lost(); }}) {
  }
  ~publisher() {
    if (node_timer_ != nullptr)
      uv_close(reinterpret_cast<uv_handle_t*>(node_timer_),
               [](uv_handle_t* h) { delete reinterpret_cast<uv_timer_t*>(h); });
  }

  bool start(std::string* error) {
    if (!link_.start(status_topic_, error)) return false;
    watch_written_lines(activity_log, [this](std::string_view line) { logged(line); });
    node_timer_ = new uv_timer_t;
    uv_timer_init(host_loop(), node_timer_);
    node_timer_->data = this;
    uv_timer_start(
        node_timer_, [](uv_timer_t* t) { static_cast<publisher*>(t->data)->look_at_nodes(false); },
        node_look_ms, node_look_ms);
    uv_unref(reinterpret_cast<uv_handle_t*>(node_timer_));
    return true;
  }

  void stop() {
    watch_written_lines({}, nullptr);
    look_at_nodes(false);
    drain();
    link_.finish(status_topic_, "offline", shutdown_budget_ms);
  }

 private:
  void logged(std::string_view line) {
    vlog::log_entry entry;
    const char* why = nullptr;
    if (vlog::parse_line(line, &entry, &why) != vlog::line_type::entry) return;
    witness_.see(&entry);
    std::string event;
    vlog::append_entry_json(&event, entry, endpoint_.name);
    queue_.push(std::move(event));
    drain();
  }

  // The queue's head to the broker while the window has room; first, once
  // back, the one event that tells how many were dropped meanwhile. Each
  // is kept until the broker acknowledges it.
  void drain() {
    while (link_.connected() && in_flight_.size() < event_window) {
      const bool tell_dropped = queue_.dropped() > 0;
      if (!tell_dropped && queue_.empty()) return;
      std::string told = tell_dropped ? dropped_event(queue_.dropped()) : std::string();
      const int id = link_.publish(event_topic_, tell_dropped ? told : queue_.front(), 1, false);
      if (id < 0) return;
      if (tell_dropped) {
        queue_.take_dropped();
      } else {
        told = std::move(queue_.front());
        queue_.pop();
      }
      in_flight_.push_back({id, std::move(told)});
    }
  }

  void acknowledged(int id) {
    for (auto it = in_flight_.begin(); it != in_flight_.end(); ++it) {
      if (it->id != id) continue;
      in_flight_.erase(it);
      break;
    }
    drain();
  }

  // What the broker had not acknowledged goes again, first, on the next
  // connection (so an event may arrive twice, never not at all).
  void lost() {
    queue_.push_front(std::move(in_flight_));
    in_flight_.clear();
  }

  std::string dropped_event(long long dropped) const {
    nlohmann::ordered_json event = {
        {"host", endpoint_.name},
        {"date", date_text(today())},
        {"time", time_text(now())},
        {"user", ""},
        {"channel", ""},
        {"status", 0},
        {"kind", "dropped"},
        {"data", std::to_string(dropped) + " events dropped while the broker was away"},
        {"dropped", dropped}};
    return event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }

  void connected() {
    link_.publish(status_topic_, "online", 1, true);
    look_at_nodes(true);
    drain();
  }

  void look_at_nodes(bool fresh) {
    if (!link_.connected()) return;
    nodes_.update(
        [this](const std::string& topic, std::string_view payload) {
          return link_.publish(topic, payload, 1, true) >= 0;
        },
        fresh);
  }

  mqtt_endpoint endpoint_;
  std::string status_topic_, event_topic_;
  event_queue queue_;
  vlog::marker_witness witness_;
  node_topics nodes_;
  std::deque<sent_event> in_flight_;
  broker_link link_;
  uv_timer_t* node_timer_ = nullptr;
};

std::unique_ptr<publisher> running;

}  // namespace

bool start_mqtt_publisher(const mqtt_settings& settings, std::string* error) {
  mqtt_endpoint endpoint;
  if (!resolve_mqtt_settings(settings, &endpoint, error)) return false;
  auto started = std::make_unique<publisher>(endpoint);
  if (!started->start(error)) return false;
  running = std::move(started);
  return true;
}

void stop_mqtt_publisher() {
  if (!running) return;
  running->stop();
  running.reset();
  close_handles();
}

}  // namespace emu
