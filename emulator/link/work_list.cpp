/*
 * Queued connections wait in waiting_ until a loop callback swaps the list out and walks it, so
 * one added during the walk lands in the next serving.
 */
#include "emulator/link/work_list.h"

#include <algorithm>

#include "emulator/host_loop.h"

namespace emu {

void work_list::add(entry& connection) {
  if (connection.listed) return;
  connection.listed = true;
  waiting_.push_back(&connection);
  if (!handles_made_) {
    handles_made_ = true;
    uv_prepare_init(host_loop(), &before_look_);
    uv_check_init(host_loop(), &after_events_);
    uv_idle_init(host_loop(), &keep_awake_);
    before_look_.data = after_events_.data = this;
  }
  // Starting an already active handle does nothing, so each newly listed connection may repeat
  // this.
  uv_prepare_start(&before_look_,
                   [](uv_prepare_t* h) { static_cast<work_list*>(h->data)->serve_all(); });
  uv_check_start(&after_events_,
                 [](uv_check_t* h) { static_cast<work_list*>(h->data)->serve_all(); });
}

void work_list::remove(entry& connection) {
  std::erase(waiting_, &connection);
  // Nulled, not erased: serve_ may call this during the walk, and erasing would invalidate the
  // loop's iterators.
  std::replace(being_served_.begin(), being_served_.end(), &connection,
               static_cast<entry*>(nullptr));
  connection.listed = false;
}

void work_list::serve_all() {
  being_served_.swap(waiting_);
  // Cleared before the walk, so serve_ can list its own connection again.
  for (entry* e : being_served_) e->listed = false;
  bool host_has_work = false;
  for (entry* e : being_served_)
    if (e != nullptr && serve_(*e)) host_has_work = true;
  being_served_.clear();
  // Non-empty here only if the walk added entries; both handles then keep running for them.
  if (waiting_.empty()) {
    uv_prepare_stop(&before_look_);
    uv_check_stop(&after_events_);
  }
  if (host_has_work || !waiting_.empty())
    uv_idle_start(&keep_awake_, [](uv_idle_t* idle) { uv_idle_stop(idle); });
}

}  // namespace emu
