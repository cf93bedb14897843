// One way callers reach the host (telnet, SSH): its listener and the accept
// loop, its connections and the work list that serves them on the host's
// loop, their end, the shutdown notice and the hang-up's grace. A transport
// derives from it and fills in only what its protocol does: taking a
// connection, serving one when its socket is ready or its work waits,
// closing one, and sending the notice.
#pragma once

#include <uv.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulator/link/caller_link.h"
#include "emulator/link/work_list.h"

namespace emu {

class transport {
 public:
  // One caller's connection; a transport's own connection derives from it.
  struct connection : work_list::entry {
    virtual ~connection() = default;
    transport* owner = nullptr;
    uv_poll_t watch;
    int events = 0;       // what the watch waits for now
    int watched_fd = -1;  // the socket the watch polls, closed with it
    int16_t user = -1;    // the caller's channel; -1 while it has none
    bool gone = false;    // ends when next settled
    hangup_watch hangup;
  };

  // `name` names the transport in messages ("telnet", "SSH").
  explicit transport(const char* name) : name_(name) {}
  transport(const transport&) = delete;
  transport& operator=(const transport&) = delete;

  // Listens on address:port (port 0: any free port); each connection
  // accepted is handed to take(). False and a message when it cannot.
  bool listen(const std::string& address, uint16_t port, std::string* error);
  bool listening() const { return listener_ >= 0; }
  uint16_t port() const { return listener_ < 0 ? 0 : port_; }
  const std::vector<std::unique_ptr<connection>>& connections() const { return connections_; }
  // Closes every connection (their carriers drop) and the listener. With a
  // notice, every caller is sent it as one line first, after what was
  // already on its way, and the transport waits until they took it or
  // notice_grace is up.
  void stop(const std::string& notice);

  // Puts a new connection watching `fd` on the list. Null when the socket
  // cannot be watched: the connection is then dropped (its channel's carrier
  // with it) and `fd` closed.
  connection* add(std::unique_ptr<connection> c, int fd);
  // The lowest free channel for the connection's caller from `from`, linked
  // to the connection; false, and what the caller is to be told, when the
  // address is banned, has too many callers logging on, or every channel is
  // busy.
  bool take_channel(connection& c, const std::string& from, std::string* refusal);
  // The connection's caller leaves its channel: the channel reaches the
  // connection no more and its carrier drops. Nothing for a connection
  // without a channel.
  void give_back_channel(connection& c);
  // The connection is served on the host's next turn.
  void work_waiting(connection& c) { with_work_.add(c); }
  // A connection that is gone ends; any other watches what it wants next.
  void settle(connection& c);
  // Takes the connection off every list and closes it; a connection not on
  // the list (a second call) is left alone.
  void finish(connection& c);
  // The host asked to hang up: true once the connection may close
  // (`drained`: it holds nothing unsent, nor does its channel) or its grace
  // is up; until then it is served again when the grace ends.
  bool hangup_done(connection& c, bool drained);

 protected:
  ~transport() = default;

  // A connected socket accepted by the listener; the transport owns it.
  virtual void take(int fd) = 0;
  // The connection's socket is ready for `events`, or failed (status < 0).
  virtual void ready(connection& c, int status, int events) = 0;
  // One turn of the connection's waiting work; true when that gave the
  // host something to do (typing handed on, a caller gone).
  virtual bool serve(connection& c) = 0;
  // What the watch should wait for now (UV_READABLE, UV_WRITABLE).
  virtual int wanted_events(const connection& c) const = 0;
  // The channel's output began to wait, or the host asked to hang up.
  virtual void output_waiting(connection& c) { work_waiting(c); }
  // The protocol's end of a connection; its channel, watch and socket are
  // closed by the transport.
  virtual void close(connection& c) = 0;
  // The shutdown notice: `line` put after what the caller has on its way.
  virtual void begin_notice(connection& c, const std::string& line) = 0;
  // Sends what it can of the notice: the poll() events it waits for while
  // there is more, 0 once it is done.
  virtual short send_notice(connection& c) = 0;

 private:
  static bool serve_listed(work_list::entry& listed);
  void take_callers();
  void tell_every_caller(const std::string& notice);
  void update_watch(connection& c);
  void serve_hangups();

  const char* name_;
  int listener_ = -1;
  uint16_t port_ = 0;
  uv_poll_t listen_watch_;
  std::vector<std::unique_ptr<connection>> connections_;
  work_list with_work_{serve_listed};
};

}  // namespace emu
