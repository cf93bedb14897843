// The teleconference as callers use it: named channels, forum channels
// (5000 + forum number) and private rooms (10000 + the host's user number),
// chat lines to everyone else on the channel, and the commands.
//
// Substates of a user in the teleconference: 1 on a channel, 2 in a private
// chat (someone else is in the room), 3 linking (asked which channel to go
// to), 10 editing the profile line.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "emulator/control.h"
#include "emulator/session_control.h"
#include "emulator/tele_control.h"
#include "host/galetl.h"
#include "host/majorbbs.h"

namespace {

constexpr size_t name_limit = 24, profile_limit = 60;

const char* const default_channels[] = {"Main", "Lounge", "Tech Talk", "Games"};

struct tele_user {
  char profile[profile_limit + 1];
};
// Indexed by user number, so tele_leave() must empty the profile before the number goes to another
// caller.
tele_user tele_users_state[emu::tele_user_slots];

const char* channel_name(uint16_t channel) {
  return channel < tele_channel_records
             ? reinterpret_cast<const char*>(tele_channels + channel * tele_channel_bytes)
             : "";
}

bool in_tele(int16_t user_number) {
  const user_record& u = user_table[user_number];
  return u.class_word == class_on_line && u.state == emu::state_teleconference;
}

// Everyone in the teleconference on `channel`, but `except`, in order. The
// user records are looked at only for those with that channel number.
template <typename F>
void for_members(uint16_t channel, int16_t except, F f) {
  // Sized for a match on every slot, since users_on_tele_channel() takes no limit.
  int16_t on_channel[emu::tele_user_slots];
  const int count = emu::users_on_tele_channel(channel, on_channel);
  // The numbers come in ascending order, so the first one past the host's channels ends the loop.
  // in_tele() is needed because a user who never entered has channel number 0 too and would
  // otherwise count as being on the first channel.
  for (int i = 0; i < count && on_channel[i] < channel_count; ++i)
    if (on_channel[i] != except && in_tele(on_channel[i])) f(on_channel[i]);
}

int members(uint16_t channel) {
  // With -1 nobody is excepted, so a user asking about their own channel is counted as well.
  int n = 0;
  for_members(channel, -1, [&](int16_t) { ++n; });
  return n;
}

std::string label(uint16_t channel) {
  if (channel < forum_channel_base) return std::string("channel ") + channel_name(channel);
  if (channel < private_channel_base)
    return std::string("forum channel ") + emu::forum_name(channel - forum_channel_base);
  return std::string(user_id_of(static_cast<int16_t>(channel - private_channel_base))) +
         "'s private room";
}

void tell_others(uint16_t channel, int16_t except, const std::string& text) {
  for_members(channel, except, [&](int16_t u) { emu::send_text(u, text.c_str()); });
}

// A private room with company is a private chat; those typing at a prompt
// keep their substate.
void settle(uint16_t channel) {
  const bool chatting = channel >= private_channel_base && members(channel) > 1;
  for_members(channel, -1, [&](int16_t u) {
    const int16_t s = user_table[u].substate;  // a packed record: no references
    if (s == tele_substate_channel || s == tele_substate_private || s == 0)
      user_table[u].substate = chatting ? tele_substate_private : tele_substate_channel;
  });
}

void leave_channel(int16_t user_number) {
  // The old number is read before it is overwritten, as both the farewell and the recount need it.
  const uint16_t old = emu::tele_channel(user_number);
  emu::set_tele_channel(user_number, 0);
  user_table[user_number].substate = 0;
  // Out of the channel for the counting: moved to no channel at all.
  const int16_t state = user_table[user_number].state;
  // The channel number is 0 by now, which is also a real channel. For a user leaving channel 0 it
  // still matches, so only the changed state keeps settle() from counting them and giving them a
  // substate again.
  user_table[user_number].state = emu::state_main_menu;
  tell_others(old, user_number, std::string(user_id_of(user_number)) + " has left.\r\n");
  settle(old);
  user_table[user_number].state = state;
}

void join(int16_t user_number, uint16_t channel) {
  if (in_tele(user_number) && user_table[user_number].substate != 0) leave_channel(user_number);
  emu::set_tele_channel(user_number, channel);
  user_table[user_number].substate = tele_substate_channel;
  tell_others(channel, user_number, std::string(user_id_of(user_number)) + " has joined.\r\n");
  std::string with;
  for_members(channel, user_number, [&](int16_t u) {
    with += with.empty() ? "" : ", ";
    with += user_id_of(u);
  });
  emu::send_format(user_number, "You are in %s. %s%s\r\n", label(channel).c_str(),
                   with.empty() ? "Nobody else is here." : "Here: ", with.c_str());
  settle(channel);
}

int find_channel(const char* name) {
  for (int c = 0; c < tele_channel_records; ++c)
    if (strcasecmp(channel_name(static_cast<uint16_t>(c)), name) == 0) return c;
  return -1;
}

bool good_channel_name(const char* name) {
  const size_t n = std::strlen(name);
  if (n == 0 || n > name_limit) return false;
  for (size_t i = 0; i < n; ++i) {
    // isalnum() needs an unsigned value, and bytes from 128 up are refused whatever the locale
    // says of them.
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 128 || !(std::isalnum(c) || c == ' ' || c == '-')) return false;
  }
  return true;
}

// A new name takes the first record that is unnamed or whose channel nobody
// is on (the standing channels stay), so that names callers made up once
// cannot fill the table for good. There are more records than users, so one
// is always found.
int name_channel(const char* name) {
  static bool occupied[tele_channel_records];
  std::memset(occupied, 0, sizeof occupied);
  for (int16_t u = 0; u < channel_count && u < emu::tele_user_slots; ++u) {
    const uint16_t channel = emu::tele_channel(u);
    if (in_tele(u) && channel < tele_channel_records) occupied[channel] = true;
  }
  for (int c = std::size(default_channels); c < tele_channel_records; ++c) {
    if (channel_name(static_cast<uint16_t>(c))[0] != '\0' && occupied[c]) continue;
    emu::set_tele_channel_name(c, name);
    return c;
  }
  return -1;
}

void join_by_name(int16_t user_number, const char* name) {
  // An existing channel is looked for first, so the rules for names apply just to new ones.
  int channel = find_channel(name);
  if (channel < 0 && good_channel_name(name)) channel = name_channel(name);
  if (channel < 0) {
    emu::send_text(user_number, "A channel name has 1 to 24 letters, digits, blanks or '-'.\r\n");
    // The user stays where they were. After the link prompt the substate was reset to 1, which is
    // wrong in a private room with company, so it is worked out again.
    settle(emu::tele_channel(user_number));
    return;
  }
  join(user_number, static_cast<uint16_t>(channel));
}

void show_who(int16_t user_number) {
  const uint16_t channel = emu::tele_channel(user_number);
  emu::send_format(user_number, "On %s:\r\n", label(channel).c_str());
  for_members(channel, -1, [&](int16_t u) {
    char entry[128];
    std::snprintf(entry, sizeof entry, "  %-29s %s\r\n", user_id_of(u),
                  tele_users_state[u].profile);
    emu::send_caller_text(user_number, entry);
  });
}

void show_channels(int16_t user_number) {
  emu::send_text(user_number, "Channels:\r\n");
  for (int c = 0; c < tele_channel_records; ++c) {
    const char* name = channel_name(static_cast<uint16_t>(c));
    if (name[0] != '\0')
      emu::send_format(user_number, "  %-24s %d here\r\n", name, members(static_cast<uint16_t>(c)));
  }
}

const char* const help_text =
    "/join NAME   go to a channel (made if new); /join alone asks which\r\n"
    "/list        the channels       /who      who is on this channel\r\n"
    "/forum N     the chat of forum N\r\n"
    "/private ID  a private chat in ID's room; /accept goes to your own room\r\n"
    "/profile     edit your profile line\r\n"
    "/leave, /x   back to the main menu\r\n";

void command(int16_t user_number, const char* line) {
  char verb[16] = "";
  size_t n = 0;
  while (line[n] != '\0' && line[n] != ' ' && n + 1 < sizeof verb) {
    verb[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(line[n])));
    ++n;
  }
  verb[n] = '\0';
  const char* argument = line + n;
  while (*argument == ' ') ++argument;
  if (std::strcmp(verb, "/x") == 0 || std::strcmp(verb, "/leave") == 0) {
    leave_channel(user_number);
    emu::to_main_menu(user_number);
  } else if (std::strcmp(verb, "/join") == 0 && *argument == '\0') {
    user_table[user_number].substate = tele_substate_linking;
    emu::send_text(user_number, "Link to which channel? ");
  } else if (std::strcmp(verb, "/join") == 0) {
    join_by_name(user_number, argument);
  } else if (std::strcmp(verb, "/forum") == 0) {
    const int forum = std::atoi(argument);
    if (forum < 1 || forum > emu::forum_count())
      emu::send_format(user_number, "Forums are numbered 1 to %d.\r\n", emu::forum_count());
    else
      join(user_number, static_cast<uint16_t>(forum_channel_base + forum));
  } else if (std::strcmp(verb, "/private") == 0 || std::strcmp(verb, "/accept") == 0) {
    const int16_t other = verb[1] == 'a' ? user_number : emu::user_on_line(argument);
    if (other < 0) {
      emu::send_format(user_number, "Nobody called \"%.29s\" is on line.\r\n", argument);
      return;
    }
    if (other != user_number)
      emu::send_format(other,
                       "%s asks you to a private chat; type /accept in the teleconference.\r\n",
                       user_id_of(user_number));
    join(user_number, static_cast<uint16_t>(private_channel_base + other));
  } else if (std::strcmp(verb, "/profile") == 0) {
    user_table[user_number].substate = tele_substate_profile;
    emu::send_text(user_number, "Your profile line: ");
  } else if (std::strcmp(verb, "/who") == 0) {
    show_who(user_number);
  } else if (std::strcmp(verb, "/list") == 0) {
    show_channels(user_number);
  } else if (std::strcmp(verb, "/help") == 0) {
    emu::send_text(user_number, help_text);
  } else {
    emu::send_text(user_number, "No such command; /help lists them.\r\n");
  }
}

// One look at the channel finds whom to tell: chat is the teleconference's
// busiest path.
void chat(int16_t user_number, const char* line) {
  if (line[0] == '\0') return;
  int16_t others[emu::tele_user_slots];
  int count = 0;
  for_members(emu::tele_channel(user_number), user_number, [&](int16_t u) { others[count++] = u; });
  if (count == 0) {
    emu::send_text(user_number, "(Nobody else is here to read that.)\r\n");
    return;
  }
  const std::string text = std::string(user_id_of(user_number)) + ": " + line + "\r\n";
  for (int i = 0; i < count; ++i) emu::send_caller_text(others[i], text.c_str());
}

void tele_enter(int16_t user_number) {
  emu::send_text(user_number,
                 "\r\nTeleconference. Type /help for the commands, /x to go back.\r\n");
  // Channel 0 is the first standing channel, "Main".
  join(user_number, 0);
}

void tele_input(int16_t user_number, const char* line) {
  const int16_t substate = user_table[user_number].substate;  // packed: no references
  if (substate == tele_substate_linking) {
    user_table[user_number].substate = tele_substate_channel;
    if (line[0] == '\0') {
      settle(emu::tele_channel(user_number));
      return;
    }
    join_by_name(user_number, line);
    return;
  }
  if (substate == tele_substate_profile) {
    copy_text(tele_users_state[user_number].profile, line, sizeof tele_users_state[0].profile);
    user_table[user_number].substate = tele_substate_channel;
    settle(emu::tele_channel(user_number));
    emu::send_text(user_number, "Profile saved.\r\n");
    return;
  }
  if (line[0] == '/') {
    command(user_number, line);
    return;
  }
  chat(user_number, line);
}

void tele_leave(int16_t user_number) {
  leave_channel(user_number);
  // The profile lasts for one stay in the teleconference.
  tele_users_state[user_number].profile[0] = '\0';
}

}  // namespace

namespace emu {

void start_teleconference() {
  // Fills records 0 to 3, which name_channel() never gives away.
  for (size_t c = 0; c < std::size(default_channels); ++c)
    set_tele_channel_name(static_cast<int>(c), default_channels[c]);
  set_menu_module(state_teleconference, {tele_enter, tele_input, tele_leave});
}

}  // namespace emu
