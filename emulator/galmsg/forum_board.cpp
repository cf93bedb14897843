// The forums as callers use them: a list of named forums, and in each the
// latest messages and room to post one. Messages live in memory.
#include <cctype>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <string>

#include "emulator/control.h"
#include "emulator/session_control.h"
#include "emulator/tele_control.h"
#include "host/majorbbs.h"

namespace {

// Both values are stored in the user's substate and tell forum_input how to read the next line;
// anything other than substate_reading is handled as a forum choice.
constexpr int16_t substate_choosing = 1, substate_reading = 5;
constexpr size_t kept_messages = 50, shown_messages = 5;
const char* const default_forums[] = {"General", "Sysop Corner", "Programming", "Retro Games",
                                      "Buy and Sell"};
constexpr int default_count = static_cast<int>(std::size(default_forums));

// Zero until start_forums runs; until then the list is empty and each number typed is refused.
int forums = 0;
// Indexed by forum number, which starts at 1: five forums need six slots, and slot 0 stays empty.
std::deque<std::string> messages[default_count + 1];
int reading[emu::max_channels];  // the forum each user is in

void list_forums(int16_t user_number) {
  user_table[user_number].substate = substate_choosing;
  emu::send_text(user_number, "\r\nForums\r\n");
  for (int f = 1; f <= forums; ++f)
    emu::send_format(user_number, "  %d  %-30s %zu messages\r\n", f, emu::forum_name(f),
                     messages[f].size());
  emu::send_text(user_number, "Forum number (or X to go back): ");
}

void open_forum(int16_t user_number, int forum) {
  reading[user_number] = forum;
  user_table[user_number].substate = substate_reading;
  emu::send_format(user_number, "\r\n%s\r\n", emu::forum_name(forum));
  const auto& m = messages[forum];
  for (size_t i = m.size() > shown_messages ? m.size() - shown_messages : 0; i < m.size(); ++i)
    emu::send_caller_text(user_number, (m[i] + "\r\n").c_str());
  emu::send_text(user_number, "Type a message to post it, or X to go back: ");
}

// An empty line fails the first test, so line[1] is read only when a character precedes it. "x"
// matches, "xyz" does not and can be posted as a message.
bool is_x(const char* line) {
  return std::toupper(static_cast<unsigned char>(line[0])) == 'X' && line[1] == '\0';
}

void forum_enter(int16_t user_number) { list_forums(user_number); }

void forum_input(int16_t user_number, const char* line) {
  if (user_number < 0 || user_number >= emu::max_channels) return;
  if (user_table[user_number].substate == substate_reading) {
    if (is_x(line)) {
      list_forums(user_number);
      return;
    }
    const int forum = reading[user_number];
    // An empty line posts nothing and only repeats the prompt.
    if (line[0] != '\0' && forum >= 1 && forum <= forums) {
      auto& m = messages[forum];
      m.push_back(std::string("[") + user_id_of(user_number) + "] " + line);
      // Trimming after the push keeps the newest: the 51st message drops the oldest.
      if (m.size() > kept_messages) m.pop_front();
      emu::send_text(user_number, "Posted.\r\n");
    }
    emu::send_text(user_number, "Type a message to post it, or X to go back: ");
    return;
  }
  if (is_x(line)) {
    emu::to_main_menu(user_number);
    return;
  }
  // Text without a leading number gives 0, which the range check refuses; the substate is
  // unchanged, so the next line is another try.
  const int forum = std::atoi(line);
  if (forum < 1 || forum > forums) {
    emu::send_format(user_number, "Forums are numbered 1 to %d.\r\nForum number: ", forums);
    return;
  }
  open_forum(user_number, forum);
}

}  // namespace

namespace emu {

void start_forums() {
  forums = default_count;
  // Forum numbers start at 1 and the array at 0, so forum 1 takes default_forums[0].
  for (int f = 1; f <= default_count; ++f) set_forum_name(f, default_forums[f - 1]);
  set_menu_module(state_forums, {forum_enter, forum_input, nullptr});
}

int forum_count() { return forums; }

}  // namespace emu
