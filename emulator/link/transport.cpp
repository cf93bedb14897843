// What every transport does alike: listening, accepting, the connection
// list, the end of a connection, the shutdown notice and the hang-up grace.
#include "emulator/link/transport.h"

#include <poll.h>

#include <algorithm>
#include <chrono>

#include "emulator/banned_addresses.h"
#include "emulator/caller_audit.h"
#include "emulator/control.h"
#include "emulator/host_loop.h"
#include "emulator/link/socket.h"
#include "emulator/serial_control.h"

namespace emu {

namespace {

transport::connection& connection_of(void* context) {
  return *static_cast<transport::connection*>(context);
}

}  // namespace

bool transport::listen(const std::string& address, uint16_t port, std::string* error) {
  listener_ = net::listen_tcp(address, port, error);
  if (listener_ < 0) return false;
  if (uv_poll_init(host_loop(), &listen_watch_, listener_) != 0) {
    *error = std::string("cannot watch the ") + name_ + " listener";
    net::close_socket(listener_);
    listener_ = -1;
    return false;
  }
  listen_watch_.data = this;
  uv_poll_start(&listen_watch_, UV_READABLE, [](uv_poll_t* watch, int, int) {
    static_cast<transport*>(watch->data)->take_callers();
  });
  port_ = net::local_port(listener_);
  return true;
}

// The listener is readable: connections are waiting.
void transport::take_callers() {
  for (int i = 0; i < accepts_per_turn; ++i) {
    const int fd = net::accept_connection(listener_);
    if (fd < 0) return;
    take(fd);
  }
}

transport::connection* transport::add(std::unique_ptr<connection> c, int fd) {
  c->owner = this;
  c->watched_fd = fd;
  if (uv_poll_init(host_loop(), &c->watch, fd) != 0) {
    give_back_channel(*c);
    net::close_socket(fd);
    return nullptr;
  }
  c->watch.data = c.get();
  connections_.push_back(std::move(c));
  return connections_.back().get();
}

void transport::give_back_channel(connection& c) {
  if (c.user < 0) return;
  link_caller(c.user, {});
  drop_carrier(c.user);
  c.user = -1;
}

bool transport::take_channel(connection& c, const std::string& from, std::string* refusal) {
  if (address_banned(from)) {
    *refusal = std::string(banned_message) + "\r\n";
    audit_turned_away("Caller refused", "banned address", name_, from);
    return false;
  }
  if (crowd_from(from)) {
    *refusal = std::string(crowd_message) + "\r\n";
    audit_crowd_refused(name_, from);
    return false;
  }
  const int16_t user = attach_caller();
  if (user < 0) {
    *refusal = busy_refusal();
    audit_turned_away("All channels busy", "turned away", name_, from);
    return false;
  }
  c.user = user;
  note_caller(user, name_, from);
  link_caller(user, {[](void* context) {
                       connection& waiting = connection_of(context);
                       waiting.owner->output_waiting(waiting);
                     },
                     [](void* context) {
                       connection& waiting = connection_of(context);
                       waiting.owner->work_waiting(waiting);
                     },
                     &c});
  return true;
}

void transport::update_watch(connection& c) {
  const int events = wanted_events(c);
  if (events == c.events) return;
  c.events = events;
  if (events == 0) {
    uv_poll_stop(&c.watch);
    return;
  }
  uv_poll_start(&c.watch, events, [](uv_poll_t* watch, int status, int ready_events) {
    connection& ready = connection_of(watch->data);
    ready.owner->ready(ready, status, ready_events);
    ready.owner->settle(ready);
  });
}

void transport::settle(connection& c) {
  if (c.gone)
    finish(c);
  else
    update_watch(c);
}

// A connection that ends is freed only by its watch's close callback, after
// any serving under way.
bool transport::serve_listed(work_list::entry& listed) {
  auto& c = static_cast<connection&>(listed);
  const bool host_has_work = c.owner->serve(c);
  c.owner->settle(c);
  return host_has_work;
}

void transport::finish(connection& c) {
  with_work_.remove(c);
  const auto found = std::find_if(connections_.begin(), connections_.end(),
                                  [&c](const auto& owned) { return owned.get() == &c; });
  if (found == connections_.end()) return;
  // Lines typed before the caller went are still served: their output goes
  // nowhere now.
  give_back_channel(c);
  close(c);
  uv_close(reinterpret_cast<uv_handle_t*>(&c.watch),
           [](uv_handle_t* handle) { delete &connection_of(handle->data); });
  net::close_socket(c.watched_fd);  // the watch no longer polls it once closed
  found->release();
  connections_.erase(found);
}

bool transport::hangup_done(connection& c, bool drained) {
  const bool started = c.hangup.started();
  if (c.hangup.done(c.user, drained)) return true;
  if (!started) at_clock(c.hangup.grace_ends_ms(), [this] { serve_hangups(); });
  return false;
}

// A caller who never reads sends nothing that would wake its connection:
// the hang-ups under way are served when a grace is up.
void transport::serve_hangups() {
  for (const auto& c : connections_)
    if (c->user >= 0 && c->hangup.started()) work_waiting(*c);
}

// The notice goes after what each caller has on its way; then the
// connections are served (the host's loop has stopped) until each has sent
// it, or the grace time is up.
void transport::tell_every_caller(const std::string& notice) {
  const std::string line = "\r\n" + notice + "\r\n";
  for (const auto& c : connections_)
    if (!c->gone) begin_notice(*c, line);
  const auto deadline = std::chrono::steady_clock::now() + notice_grace;
  std::vector<pollfd> waiting;
  for (;;) {
    waiting.clear();
    for (const auto& c : connections_) {
      if (c->gone) continue;
      const short events = send_notice(*c);
      if (events != 0) waiting.push_back({c->watched_fd, events, 0});
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (waiting.empty() || left.count() <= 0) return;
    ::poll(waiting.data(), waiting.size(), static_cast<int>(std::min<int64_t>(left.count(), 10)));
  }
}

void transport::stop(const std::string& notice) {
  if (!notice.empty()) tell_every_caller(notice);
  for (const auto& c : connections_) note_host_ends_call(c->user);
  while (!connections_.empty()) finish(*connections_.back());
  if (listener_ >= 0) {
    uv_close(reinterpret_cast<uv_handle_t*>(&listen_watch_), nullptr);
    net::close_socket(listener_);
  }
  listener_ = -1;
  port_ = 0;
  close_handles();
}

}  // namespace emu
