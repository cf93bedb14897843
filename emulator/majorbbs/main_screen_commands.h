// The sysop's keys on the host's main screen, one entry each: the footer
// lists them, the screen dispatches on them, and each key's questions and
// action live beside it. Internal to MAJORBBS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace main_screen {

struct command;

// What a command's questions have gathered so far.
struct asked {
  const command* by = nullptr;  // the key that asked
  std::string typed;            // the answer as typed
  int16_t user = -1;            // the caller it is about; -1: every caller
  int64_t came_ms = 0;          // and when that call began: the channel may change hands
};

// A question on the screen's question row before a command acts.
struct question {
  // As shown; the screen puts what is typed so far after it.
  std::string (*text)(const asked& a);
  size_t typed_limit;    // 0: a yes-or-no question; Y is yes, any other key no
  const char* declined;  // the note when a yes-or-no question is answered no
  // On Enter, or on Y: asks the next question; nullptr: the command acts.
  void (*answer)(const asked& a);
};

// One key of the main screen.
struct command {
  const char* key;    // its name in emu::key_names
  const char* label;  // what the footer says after the key; nullptr: not listed
  // Whether the entry is the key's now; nullptr: always. A key may have an
  // entry for each state of the host.
  bool (*applies)();
  // Asked first; nullptr: the key acts at once.
  const question* asks;
  // The action, once every question is answered; nullptr: a registered
  // screen's hot key, which the screen only lists and leaves to the console.
  void (*act)(const asked& a);
  // The audit trail's summary, written (with "<key> on the console") as the
  // command acts; nullptr when the action writes its own entry.
  const char* audit;
};

// Every key of the main screen, in the footer's order.
std::span<const command> commands();

// --- What the commands take of the screen --------------------------------

// Puts a question on the question row, about `user` (-1: every caller).
void ask(const question& q, const asked& so_far, int16_t user = -1);
// A note in the question row's place, until the next key.
void tell(const std::string& note);
// Moves the who-is-on list a page on (pages > 0) or back.
void page_who(int pages);
// The host ends once the loop next looks.
void request_exit();
// A time on the host's clock as the screen shows it, "HH:MM:SS".
std::string clock_text(int64_t ms);

}  // namespace main_screen
