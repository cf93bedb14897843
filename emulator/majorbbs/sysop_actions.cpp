// The sysop's actions on callers, as the main screen asks for them. Callers
// hear of each in a line of its own; the audit trail keeps every one.
#include "emulator/majorbbs/sysop_actions.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "emulator/control.h"
#include "emulator/host_loop.h"
#include "emulator/log_on_control.h"
#include "emulator/session_control.h"
#include "host/majorbbs.h"

namespace {

constexpr int64_t reminder_before_ms = 60 * 1000;
int64_t shutdown_ms = 0;  // when the announced shutdown is due; 0: none
bool reminded = false;
bool watching = false;

bool occupied(int16_t user_number) {
  return user_number >= 0 && user_number < channel_count &&
         user_table[user_number].class_word != class_vacant;
}

int tell_every_caller(const std::string& text) {
  int told = 0;
  for (int16_t u = 0; u < channel_count; ++u) {
    if (!occupied(u)) continue;
    emu::send_text(u, text.c_str());
    ++told;
  }
  return told;
}

std::string minutes_text(int minutes) {
  return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

// Two lines, so that neither wraps on a caller's 80-column screen.
void announce(int minutes) {
  tell_every_caller("\r\n*** The sysop shuts the system down in " + minutes_text(minutes) +
                    ". ***\r\n*** Please finish up and log off. ***\r\n");
}

// The sysop's line after its lead, broken at blanks so that no line is wider
// than a caller's 80-column screen takes without wrapping; the lines after
// the first start under the text. A word too long for a line is cut.
std::string message_lines(const std::string& text) {
  constexpr size_t width = 79;
  const std::string lead = "*** Message from the sysop: ";
  const size_t room = width - lead.size();
  std::string lines = lead;
  std::string_view rest = text;
  while (rest.size() > room) {
    size_t cut = rest.rfind(' ', room);
    if (cut == 0 || cut == std::string_view::npos) cut = room;
    lines.append(rest.substr(0, cut)).append("\r\n").append(lead.size(), ' ');
    rest.remove_prefix(cut);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  }
  return lines.append(rest);
}

// A minute before the shutdown the callers are told once more.
void watch_shutdown() {
  if (shutdown_ms == 0) return;
  if (!reminded && emu::clock_ms() >= shutdown_ms - reminder_before_ms) {
    reminded = true;
    announce(1);
  }
  emu::wake_by(reminded ? shutdown_ms : shutdown_ms - reminder_before_ms);
}

}  // namespace

namespace sysop {

int16_t user_on_channel(uint16_t channel) {
  for (int16_t u = 0; u < channel_count; ++u) {
    if (occupied(u) && channel_words[u] == channel) return u;
  }
  return -1;
}

bool channel_exists(uint16_t channel) {
  for (int16_t u = 0; u < channel_count; ++u) {
    if (channel_words[u] == channel) return true;
  }
  return false;
}

std::string channels_text() {
  if (channel_count <= 0) return "no channels";
  uint16_t lowest = 0xFFFF, highest = 0;
  for (int16_t u = 0; u < channel_count; ++u) {
    lowest = std::min(lowest, channel_words[u]);
    highest = std::max(highest, channel_words[u]);
  }
  char text[64];
  if (lowest == highest)
    std::snprintf(text, sizeof text, "1 channel, %02X", static_cast<unsigned>(lowest));
  else
    std::snprintf(text, sizeof text, "%d channels, %02X to %02X", static_cast<int>(channel_count),
                  static_cast<unsigned>(lowest), static_cast<unsigned>(highest));
  return text;
}

std::string caller_name(int16_t user_number) {
  char name[64];
  const bool on_line = user_table[user_number].class_word == class_on_line;
  std::snprintf(name, sizeof name, "channel %02X (%s)",
                static_cast<unsigned>(channel_words[user_number]),
                on_line ? user_id_of(user_number) : "not logged on yet");
  return name;
}

void note_action(const char* summary, const std::string& detail) { audit(summary, detail.c_str()); }

void hang_up(int16_t user_number) {
  if (!occupied(user_number)) return;
  note_action("Sysop hung up a caller", caller_name(user_number));
  emu::send_text(user_number, "\r\n*** The sysop has ended your call. Goodbye! ***\r\n");
  emu::end_call(user_number);
}

int send_message(int16_t user_number, const std::string& text) {
  const std::string line = "\r\n" + message_lines(text) + "\r\n";
  if (user_number < 0) {
    const int told = tell_every_caller(line);
    note_action("Sysop message", "to every caller (" + std::to_string(told) + "): " + text);
    return told;
  }
  if (!occupied(user_number)) return 0;
  emu::send_text(user_number, line.c_str());
  note_action("Sysop message", "to " + caller_name(user_number) + ": " + text);
  return 1;
}

void warn_of_shutdown(int minutes) {
  shutdown_ms = emu::clock_ms() + int64_t{minutes} * 60 * 1000;
  reminded = minutes <= 1;
  announce(minutes);
  note_action("Sysop shutdown warning", "the host shuts down in " + minutes_text(minutes));
  if (!watching) {
    watching = true;
    emu::add_poller(watch_shutdown);
  }
}

void call_off_shutdown() {
  if (shutdown_ms == 0) return;
  shutdown_ms = 0;
  tell_every_caller("\r\n*** The shutdown is called off. ***\r\n");
  note_action("Sysop called off shutdown", "the host goes on");
}

int64_t shutdown_at_ms() { return shutdown_ms; }

bool shutdown_due() { return shutdown_ms != 0 && emu::clock_ms() >= shutdown_ms; }

}  // namespace sysop
