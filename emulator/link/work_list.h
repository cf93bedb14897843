// The connections of one transport (telnet, SSH) that have work waiting:
// output to send, held bytes to hand on, a hang-up to follow. They are
// served on the host's loop right after it ran the callbacks of its sockets
// (a check handle: an echo leaves before the host's turn) and right before
// it looks at them again (a prepare handle: what the turn sent), so that
// sending costs no look of its own; libuv's idle handle would make the loop
// look a second time, without waiting, on every turn that sends. When
// serving gave the host something to do (typing handed on, a caller gone,
// more work), the look after does not wait (a one-shot idle handle), so the
// host's turn comes at once.
#pragma once

#include <uv.h>

#include <vector>

namespace emu {

class work_list {
 public:
  // A connection's place on the list; the connection derives from it.
  struct entry {
    bool listed = false;
  };
  // Serves one connection; true when that gave the host something to do.
  using serve_entry = bool (*)(entry& connection);
  explicit work_list(serve_entry serve) : serve_(serve) {}
  work_list(const work_list&) = delete;
  work_list& operator=(const work_list&) = delete;

  // The connection is served on the next serving, once however often it is
  // added meanwhile.
  void add(entry& connection);
  // A connection that ends: never served again, not even by a serving
  // under way. It must stay in memory until that serving is over (a
  // transport frees its connections in a handle's close callback).
  void remove(entry& connection);

 private:
  void serve_all();

  serve_entry serve_;
  // The list being served is kept for the next time, with its room.
  std::vector<entry*> waiting_, being_served_;
  uv_prepare_t before_look_;
  uv_check_t after_events_;
  uv_idle_t keep_awake_;
  bool handles_made_ = false;
};

}  // namespace emu
