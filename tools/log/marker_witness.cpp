#include "tools/log/marker_witness.h"

#include "tools/log/kind.h"

namespace vlog {
namespace {

constexpr int16_t input_ready = 3, carrier_lost = 11;
// The longest user-ID the host's account record holds: a longer line typed
// at the prompt stands in the user column cut to this.
constexpr size_t user_field_limit = 29;

bool same_user_id(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// An input line typed at the log-on prompt: the host takes it as the
// user-ID before the monitor logs it, so its user column is its own data
// (less the blanks the column drops, cut where the column is full).
bool is_user_id_line(const log_entry& entry) {
  if (entry.status != input_ready || entry.user.empty()) return false;
  std::string_view typed = entry.data;
  while (!typed.empty() && typed.back() == ' ') typed.remove_suffix(1);
  if (typed == entry.user) return true;
  return entry.user.size() >= user_field_limit && typed.substr(0, entry.user.size()) == entry.user;
}

bool looks_like_marker(const log_entry& entry) {
  return entry.status == input_ready &&
         (entry.data == "<password>" || entry.data == "<invalid password>");
}

}  // namespace

void marker_witness::see(log_entry* entry) {
  if (kind_of(*entry) == entry_kind::start) {
    channels_.clear();  // the host has just started: nobody is on line
    return;
  }
  channel_memory& m = channels_[entry->channel];
  if (looks_like_marker(*entry)) {
    const bool follows_prompt =
        (m.last == last_seen::user_id_line || m.last == last_seen::refused_marker) &&
        same_user_id(m.last_user, entry->user);
    entry->forged_marker = m.on_line || entry->user.empty() || !follows_prompt;
    if (!entry->forged_marker) {
      const bool logged_on = entry->data == "<password>";
      m.on_line = logged_on;
      m.last = logged_on ? last_seen::other : last_seen::refused_marker;
      m.last_user = entry->user;
      return;
    }
  }
  if (entry->status == carrier_lost) m.on_line = false;
  m.last = is_user_id_line(*entry) ? last_seen::user_id_line : last_seen::other;
  m.last_user = entry->user;
}

}  // namespace vlog
