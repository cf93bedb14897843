// The events waiting for the broker, oldest first, at most a bound of them:
// past it the oldest is dropped and counted, so a broker away costs a fixed
// amount of memory and the newest events are the ones kept.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace emu {

class event_queue {
 public:
  // An event handed to the broker, by the id libmosquitto gave it.
  struct sent_event {
    int id;
    std::string event;
  };
  explicit event_queue(size_t limit) : limit_(limit) {}
  // Events sent but never acknowledged, back at the head in their order;
  // within the bound, the oldest dropped as ever.
  void push_front(std::deque<sent_event> sent) {
    for (auto it = sent.rbegin(); it != sent.rend(); ++it) events_.push_front(std::move(it->event));
    while (events_.size() > limit_) {
      events_.pop_front();
      ++dropped_;
    }
  }
  void push(std::string event) {
    if (limit_ == 0) {
      ++dropped_;
      return;
    }
    if (events_.size() == limit_) {
      events_.pop_front();
      ++dropped_;
    }
    events_.push_back(std::move(event));
  }
  bool empty() const { return events_.empty(); }
  std::string& front() { return events_.front(); }
  void pop() { events_.pop_front(); }
  // How many were dropped since the last time this was asked (and told).
  long long take_dropped() {
    const long long dropped = dropped_;
    dropped_ = 0;
    return dropped;
  }
  long long dropped() const { return dropped_; }

 private:
  size_t limit_;
  std::deque<std::string> events_;
  long long dropped_ = 0;
};

}  // namespace emu
