// Callers in the audit trail: each channel's transport and address as its
// transport noted them, and the entries written for log-ons, sign-ups, wrong
// passwords, lock-outs, refusals and hang-ups.
#include "emulator/caller_audit.h"

#include <cstdio>
#include <map>

#include "emulator/control.h"
#include "host/majorbbs.h"

namespace {

struct caller_origin {
  std::string transport;  // "" while no transport's caller is on the channel
  std::string address;
  bool ended_by_host = false;  // the transport stopped under the call
};
caller_origin origins[emu::max_channels];

// When each address that was turned away last had an entry, on the host's
// clock, kept for its minute; while turned_away_kept addresses are within
// theirs, a new one is not written, so that not even a flood from many
// addresses fills the trail.
constexpr int64_t turned_away_interval_ms = 60 * 1000;
constexpr size_t turned_away_kept = 4096;
std::map<std::string, int64_t> turned_away_written;

bool audited(int16_t user_number) {
  return user_number >= 0 && user_number < emu::max_channels &&
         !origins[user_number].transport.empty();
}

std::string where(int16_t user_number) {
  const caller_origin& o = origins[user_number];
  char channel[16];
  std::snprintf(channel, sizeof channel, "channel %02X",
                static_cast<unsigned>(channel_words[user_number]));
  return std::string(channel) + ", " + o.transport +
         (o.address.empty() ? std::string() : " from " + o.address);
}

// Forgets the addresses whose minute is over; true when there is room for
// one more.
bool room_for_turned_away(int64_t now_ms) {
  for (auto it = turned_away_written.begin(); it != turned_away_written.end();) {
    if (now_ms - it->second >= turned_away_interval_ms)
      it = turned_away_written.erase(it);
    else
      ++it;
  }
  return turned_away_written.size() < turned_away_kept;
}

}  // namespace

namespace emu {

void note_caller(int16_t user_number, const char* transport, const std::string& from) {
  if (user_number < 0 || user_number >= max_channels) return;
  origins[user_number] = {transport == nullptr ? "" : transport, from, false};
}

const std::string& caller_address(int16_t user_number) {
  static const std::string none;
  return user_number >= 0 && user_number < max_channels ? origins[user_number].address : none;
}

const std::string& caller_transport(int16_t user_number) {
  static const std::string none;
  return user_number >= 0 && user_number < max_channels ? origins[user_number].transport : none;
}

void audit_caller(int16_t user_number, const char* summary, const char* subject,
                  const std::string& more) {
  if (!audited(user_number)) return;
  const bool on_line = user_table[user_number].class_word == class_on_line;
  const std::string who = subject != nullptr ? subject
                          : on_line          ? user_id_of(user_number)
                                             : "not logged on yet";
  const std::string detail = who + ", " + where(user_number) + more;
  audit(summary, detail.c_str());
}

void audit_turned_away(const char* summary, const char* why, const char* transport,
                       const std::string& from) {
  const int64_t now = clock_ms();
  const auto last = turned_away_written.find(from);
  if (last != turned_away_written.end() && now - last->second < turned_away_interval_ms) return;
  if (last == turned_away_written.end() && !room_for_turned_away(now)) return;
  turned_away_written[from] = now;
  const std::string detail =
      (from.empty() ? std::string("a caller") : from) + " over " + transport + ": " + why;
  audit(summary, detail.c_str());
}

void note_host_ends_call(int16_t user_number) {
  if (audited(user_number)) origins[user_number].ended_by_host = true;
}

void audit_call_end(int16_t user_number, bool by_host) {
  if (!audited(user_number)) return;
  by_host = by_host || origins[user_number].ended_by_host;
  audit_caller(user_number, by_host ? "Host hung up a caller" : "Caller hung up");
  origins[user_number] = {};
}

}  // namespace emu
