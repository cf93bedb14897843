// The main screen's keys: each entry names its key, its footer label, the
// questions it asks and what it does, so that the footer, the dispatcher and
// the actions are one list. Adding a key is an entry here and its handlers.
#include "emulator/majorbbs/main_screen_commands.h"

#include <cstdio>
#include <string>

#include "emulator/banned_addresses.h"
#include "emulator/caller_audit.h"
#include "emulator/console_control.h"
#include "emulator/control.h"
#include "emulator/majorbbs/chat.h"
#include "emulator/majorbbs/spy_screen.h"
#include "emulator/majorbbs/sysop_actions.h"
#include "emulator/majorbbs/users.h"
#include "emulator/session_control.h"
#include "host/majorbbs.h"

namespace main_screen {
namespace {

constexpr size_t message_limit = 70;  // one line on the callers' screens
constexpr size_t channel_limit = 4;   // a channel in hex
constexpr size_t minutes_limit = 2;
constexpr int default_shutdown_minutes = 5;
constexpr int longest_shutdown_minutes = 60;

std::string who(const asked& a) { return a.user < 0 ? "every caller" : sysop::caller_name(a.user); }

// Whether the caller asked about is still on the same call.
bool same_call(const asked& a) {
  return a.user >= 0 && user_table[a.user].class_word != class_vacant &&
         users::call_time_of(a.user)->came_ms == a.came_ms;
}

// The caller on the typed channel, or -1 with a note saying why not.
int16_t typed_caller(const asked& a) {
  unsigned channel = 0;
  char extra = 0;
  if (std::sscanf(a.typed.c_str(), "%x%c", &channel, &extra) != 1 || channel > 0xFFFF) {
    tell("\"" + a.typed + "\" is not a channel number (hex, as in the Ch column).");
    return -1;
  }
  const uint16_t number = static_cast<uint16_t>(channel);
  if (!sysop::channel_exists(number)) {
    tell("There is no channel " + a.typed + ": the host has " + sysop::channels_text() + ".");
    return -1;
  }
  const int16_t user = sysop::user_on_channel(number);
  if (user < 0) tell("Nobody is on channel " + a.typed + ".");
  return user;
}

// --- ALT-X: end the host ----------------------------------------------------

const question end_host_question = {
    [](const asked&) {
      return std::string("End the host? Press Y to end it, any other key to go on.");
    },
    0, "The host goes on.", nullptr};

void end_host(const asked&) {
  request_exit();
  tell("Ending the host.");
}

// --- ALT-N: the nightly cleanup now -----------------------------------------

// The clean-up replaces yesterday's log: a second press must not do it again
// unasked.
const question cleanup_question = {
    [](const asked&) {
      return std::string("Run the nightly cleanup now? Press Y to run it, any other key to go on.");
    },
    0, "The nightly cleanup was not run.", nullptr};

void run_nightly_cleanup(const asked&) {
  emu::run_nightly_cleanup();
  tell("Nightly cleanup run on request.");
}

// --- ALT-H: hang up a channel -----------------------------------------------

const question hang_up_confirmation = {[](const asked& a) {
                                         return "Hang up " + who(a) +
                                                "? Press Y to hang up, any other key to go on.";
                                       },
                                       0, "Nobody was hung up.", nullptr};

const question hang_up_channel = {
    [](const asked&) { return std::string("Hang up which channel (hex, as in the Ch column)? "); },
    channel_limit, nullptr,
    [](const asked& a) {
      const int16_t caller = typed_caller(a);
      if (caller >= 0) ask(hang_up_confirmation, a, caller);
    }};

void hang_up(const asked& a) {
  if (!same_call(a)) {
    tell("That caller has already gone.");
    return;
  }
  tell("Hung up " + sysop::caller_name(a.user) + ".");
  sysop::hang_up(a.user);
}

// --- ALT-B: ban the address of a channel's caller ---------------------------

const question ban_confirmation = {[](const asked& a) {
                                     return "Ban " + emu::caller_address(a.user) + " of " +
                                            sysop::caller_name(a.user) +
                                            "? Press Y to ban and hang up, any other key to go on.";
                                   },
                                   0, "No address was banned.", nullptr};

// Simulated callers have no address to ban.
const question ban_channel = {
    [](const asked&) {
      return std::string("Ban the address of which channel's caller (hex, as in the Ch column)? ");
    },
    channel_limit, nullptr,
    [](const asked& a) {
      const int16_t caller = typed_caller(a);
      if (caller < 0) return;
      if (emu::caller_address(caller).empty())
        tell(sysop::caller_name(caller) + " has no address to ban.");
      else
        ask(ban_confirmation, a, caller);
    }};

// The file keeps the caller's name beside the address for the sysop; the
// hang-up follows even when the file cannot be written, as the sysop asked.
void ban_caller(const asked& a) {
  if (!same_call(a)) {
    tell("That caller has already gone; no address was banned.");
    return;
  }
  const std::string address = emu::caller_address(a.user), name = sysop::caller_name(a.user);
  std::string error;
  if (emu::address_banned(address)) {
    tell(address + " was banned already; hung up " + name + ".");
  } else if (emu::ban_address(address, name + ", banned from the console", &error)) {
    audit("Sysop banned an address", (address + " of " + name).c_str());
    tell("Banned " + address + " and hung up " + name + ".");
  } else {
    emu::host_message(error);
    tell("Not banned: " + error);
  }
  sysop::hang_up(a.user);
}

// --- ALT-S: watch a caller's screen ------------------------------------------

// Watching what a caller sees is the sysop's to answer for: the audit trail
// names whom.
void watch_screen(const asked& a) {
  sysop::note_action("Sysop watched a caller's screen", sysop::caller_name(a.user));
  spy_screen::start(a.user, a.came_ms);
}

const question watch_channel = {
    [](const asked&) { return std::string("Watch which channel (hex, as in the Ch column)? "); },
    channel_limit, nullptr,
    [](const asked& a) {
      const int16_t caller = typed_caller(a);
      if (caller < 0) return;
      asked watching = a;
      watching.user = caller;
      watching.came_ms = users::call_time_of(caller)->came_ms;
      watch_screen(watching);
    }};

// --- ALT-M: a message to one caller or to every caller ----------------------

const question message_text = {[](const asked& a) { return "To " + who(a) + ": "; }, message_limit,
                               nullptr, nullptr};

const question message_channel = {
    [](const asked&) {
      return std::string("Message to which channel (hex; Enter: every caller)? ");
    },
    channel_limit, nullptr,
    [](const asked& a) {
      if (a.typed.empty()) {
        ask(message_text, a);
        return;
      }
      const int16_t caller = typed_caller(a);
      if (caller >= 0) ask(message_text, a, caller);
    }};

void send_message(const asked& a) {
  if (a.typed.empty()) {
    tell("No message sent.");
    return;
  }
  if (a.user >= 0 && !same_call(a)) {
    tell("That caller has gone; no message sent.");
    return;
  }
  const int told = sysop::send_message(a.user, a.typed);
  tell("Message sent to " + std::to_string(told) + (told == 1 ? " caller." : " callers."));
}

// --- ALT-C: chat with a caller ----------------------------------------------

const question chat_channel = {
    [](const asked&) {
      return std::string("Chat with which channel (hex, as in the Ch column)? ");
    },
    channel_limit, nullptr, nullptr};

// Only a caller on line: one still logging on is at the host's prompts,
// whose lines are not a module's to hold back.
void start_chat(const asked& a) {
  const int16_t caller = typed_caller(a);
  if (caller < 0) return;
  if (user_table[caller].class_word != class_on_line) {
    tell("The caller on channel " + a.typed + " is not logged on yet.");
    return;
  }
  chat::begin(caller);
}

// --- ALT-W: warn of a shutdown, or call off the one announced ---------------

bool no_shutdown_announced() { return sysop::shutdown_at_ms() == 0; }
bool shutdown_announced() { return sysop::shutdown_at_ms() != 0; }

const question shutdown_minutes = {
    [](const asked&) {
      return std::string(
          "Warn the callers and shut down in how many minutes (1 to 60; Enter: 5)? ");
    },
    minutes_limit, nullptr, nullptr};

void warn_of_shutdown(const asked& a) {
  int minutes = default_shutdown_minutes;
  char extra = 0;
  if (!a.typed.empty() && (std::sscanf(a.typed.c_str(), "%d%c", &minutes, &extra) != 1 ||
                           minutes < 1 || minutes > longest_shutdown_minutes)) {
    tell("\"" + a.typed + "\" is not 1 to 60 minutes; no warning sent.");
    return;
  }
  sysop::warn_of_shutdown(minutes);
  tell("Callers warned; the host shuts down at " + clock_text(sysop::shutdown_at_ms()) + ".");
}

const question call_off_confirmation = {
    [](const asked&) {
      return std::string("Call off the shutdown? Press Y to call it off, any other key to go on.");
    },
    0, "The shutdown stands.", nullptr};

void call_off_shutdown(const asked&) {
  sysop::call_off_shutdown();
  tell("The shutdown is called off.");
}

// --- The who-is-on list's pages ---------------------------------------------

void next_page(const asked&) { page_who(1); }
void previous_page(const asked&) { page_who(-1); }

const command table[] = {
    {"ALT-V", "Vantor monitor", nullptr, nullptr, nullptr, nullptr},
    {"ALT-H", "hang up", nullptr, &hang_up_channel, hang_up, nullptr},
    {"ALT-B", "ban", nullptr, &ban_channel, ban_caller, nullptr},
    {"ALT-M", "message", nullptr, &message_channel, send_message, nullptr},
    {"ALT-C", "chat", nullptr, &chat_channel, start_chat, nullptr},
    {"ALT-W", "shutdown warning", no_shutdown_announced, &shutdown_minutes, warn_of_shutdown,
     nullptr},
    {"ALT-W", nullptr, shutdown_announced, &call_off_confirmation, call_off_shutdown, nullptr},
    {"ALT-N", "nightly cleanup now", nullptr, &cleanup_question, run_nightly_cleanup,
     "Sysop ran the nightly cleanup"},
    {"ALT-X", "end the host", nullptr, &end_host_question, end_host, "Sysop ended the host"},
    {"ALT-S", "spy", nullptr, &watch_channel, watch_screen, nullptr},
    // On a terminal Ctrl-C is what ends a program: here it asks first, too.
    {"CTRL-C", nullptr, nullptr, &end_host_question, end_host, "Sysop ended the host"},
    {"PGDN", nullptr, nullptr, nullptr, next_page, nullptr},
    {"PGUP", nullptr, nullptr, nullptr, previous_page, nullptr},
};

}  // namespace

std::span<const command> commands() { return table; }

}  // namespace main_screen
