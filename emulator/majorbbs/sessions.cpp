// The host's main menu and "Who is on", the table of modules that plug in by
// state, and output to a user's caller through the serial library.
#include "emulator/majorbbs/sessions.h"

#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>

#include "emulator/control.h"
#include "emulator/log_on_control.h"
#include "emulator/serial_control.h"
#include "emulator/session_control.h"
#include "host/majorbbs.h"

namespace {

using emu::valid_user;

constexpr int module_slots = 16;
emu::menu_module modules[module_slots] = {};
// Constant-initialized: the serial library connects itself while it loads.
emu::serial_port port = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

const char* const menu_text =
    "\r\nMain Menu\r\n"
    "  T  Teleconference\r\n"
    "  F  Forums\r\n"
    "  W  Who is on\r\n"
    "  G  Goodbye\r\n"
    "Your choice: ";

// What "Who is on" says a user on line is doing, by state.
const char* activity_of(int16_t user_number) {
  // Indexed by state, so the order must follow the state numbers. A module in slots 5 to 15 shows
  // as an empty text.
  static const char* const doing[] = {"Logging on", "Main Menu", "Teleconference", "Forums",
                                      "Who is on"};
  const int16_t state = user_table[user_number].state;
  return state >= 0 && state < 5 ? doing[state] : "";
}

void show_who_is_on(int16_t user_number) {
  emu::send_text(user_number, "\r\nWho is on\r\n Line  User-ID                        Doing\r\n");
  for (int16_t u = 0; u < channel_count; ++u) {
    const int16_t c = user_table[u].class_word;
    if (c == class_vacant) continue;
    emu::send_format(user_number, " %4d  %-30.30s %s\r\n", u + 1,
                     c == class_on_line ? user_id_of(u) : "", sessions::doing(u));
  }
  emu::send_text(user_number, "Press Enter to go back to the menu: ");
}

void enter(int16_t user_number, int16_t state) {
  user_record& u = user_table[user_number];
  // The state is set before the hook runs, so a hook that moves the user elsewhere has the last
  // word.
  u.state = state;
  u.substate = 0;
  if (state >= 0 && state < module_slots && modules[state].enter != nullptr)
    modules[state].enter(user_number);
}

void menu_choice(int16_t user_number, const char* line) {
  while (*line == ' ') ++line;
  // Only the first character after the blanks counts, so "forums" chooses F. The cast keeps a byte
  // above 0x7F from reaching toupper as a negative number, which it does not allow.
  switch (std::toupper(static_cast<unsigned char>(*line))) {
    case 'T':
      // With no enter hook the choice ends in the refusal below, and the user stays at the main
      // menu.
      if (modules[emu::state_teleconference].enter != nullptr) {
        enter(user_number, emu::state_teleconference);
        return;
      }
      break;
    case 'F':
      if (modules[emu::state_forums].enter != nullptr) {
        enter(user_number, emu::state_forums);
        return;
      }
      break;
    case 'W':
      user_table[user_number].state = emu::state_who_is_on;
      show_who_is_on(user_number);
      return;
    case 'G':
      emu::send_text(user_number, "\r\nGoodbye! Call again soon.\r\n");
      emu::end_call(user_number);
      return;
    case '\0':
      emu::send_text(user_number, "Your choice: ");
      return;
    default:
      break;
  }
  emu::send_text(user_number, "That is not a choice here.\r\nYour choice: ");
}

}  // namespace

namespace sessions {

const char* doing(int16_t user_number) {
  const int16_t c = user_table[user_number].class_word;
  return c == class_logging_on   ? "Logging on"
         : c == class_signing_up ? "Signing up"
                                 : activity_of(user_number);
}

void input(int16_t user_number, const char* line) {
  const int16_t state = user_table[user_number].state;
  // The host's own two states are tested first, so an input hook set in either of their slots is
  // not called.
  if (state == emu::state_main_menu) {
    menu_choice(user_number, line);
  } else if (state == emu::state_who_is_on) {
    emu::to_main_menu(user_number);
  } else if (state >= 0 && state < module_slots && modules[state].input != nullptr) {
    modules[state].input(user_number, line);
  }
}

void ended(int16_t user_number) {
  const int16_t state = user_table[user_number].state;
  if (state >= 0 && state < module_slots && modules[state].leave != nullptr)
    modules[state].leave(user_number);
}

void set_echo(int16_t user_number, bool on) {
  if (port.set_echo != nullptr && valid_user(user_number)) port.set_echo(user_number, on);
}

void expect_password(int16_t user_number, bool on) {
  if (port.expect_password != nullptr && valid_user(user_number))
    port.expect_password(user_number, on);
}

void await_verdict(int16_t user_number, bool on) {
  if (port.await_verdict != nullptr && valid_user(user_number)) port.await_verdict(user_number, on);
}

bool simulated(int16_t user_number) {
  return port.simulated != nullptr && valid_user(user_number) && port.simulated(user_number);
}

}  // namespace sessions

namespace emu {

void connect_serial_port(const serial_port& serial) { port = serial; }

void set_menu_module(int16_t state, const menu_module& module) {
  if (state >= 0 && state < module_slots) modules[state] = module;
}

void send_text(int16_t user_number, const char* text) {
  if (port.send == nullptr || !valid_user(user_number) || text == nullptr) return;
  port.send(user_number, text, text_length(text));
}

void send_caller_text(int16_t user_number, const char* text) {
  if (text == nullptr) return;
  if (port.reads_utf8 != nullptr && port.reads_utf8(user_number)) {
    send_text(user_number, text);
    return;
  }
  std::string shown(text);
  for (char& c : shown)
    if (static_cast<unsigned char>(c) >= 0x80 && static_cast<unsigned char>(c) <= 0x9F) c = '?';
  send_text(user_number, shown.c_str());
}

void send_format(int16_t user_number, const char* format, ...) {
  // Longer text is cut to 1023 characters and its terminator.
  char text[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  send_text(user_number, text);
}

void to_main_menu(int16_t user_number) {
  if (!valid_user(user_number)) return;
  user_table[user_number].state = state_main_menu;
  user_table[user_number].substate = 0;
  send_text(user_number, menu_text);
}

void end_call(int16_t user_number) {
  if (port.hang_up != nullptr && valid_user(user_number)) port.hang_up(user_number);
}

int16_t user_on_line(const char* user_id) {
  // An empty user-ID must not reach the loop, where it would match a user on line whose own ID is
  // empty.
  if (user_id == nullptr || *user_id == '\0') return -1;
  for (int16_t u = 0; u < channel_count; ++u)
    if (user_table[u].class_word == class_on_line && strcasecmp(user_id_of(u), user_id) == 0)
      return u;
  return -1;
}

}  // namespace emu
