// The host's main screen, drawn afresh from the host's state whenever the
// console shows it, and its keys: the questions the sysop answers before the
// host acts (the channel, the message, the minutes, Y to confirm).
#include "emulator/majorbbs/main_screen.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "emulator/console_control.h"
#include "emulator/control.h"
#include "emulator/keys.h"
#include "emulator/log_on_control.h"
#include "emulator/majorbbs/sessions.h"
#include "emulator/majorbbs/sysop_actions.h"
#include "emulator/majorbbs/users.h"
#include "emulator/session_control.h"
#include "host/majorbbs.h"

namespace {

constexpr int columns = 80;
constexpr int rows = 25;

// Rows of the screen, top to bottom.
constexpr int title_row = 0;
constexpr int call_in_row = 1;
constexpr int who_header_row = 2;
constexpr int who_first_row = 3;
constexpr int who_rows = 7;
constexpr int audit_header_row = 10;
// The who-is-on list's paging, at the right just under the list: the
// call-in row needs its whole width for both listeners' ports.
constexpr int who_pages_row = audit_header_row;
constexpr int audit_first_row = 11;
constexpr int audit_rows = 5;
constexpr int messages_header_row = 16;
constexpr int messages_first_row = 17;
constexpr int messages_rows = 4;
constexpr int shutdown_row = 21;
constexpr int question_row = 22;
constexpr int first_key_row = 23;

constexpr uint8_t title_colour = 0x1F;
constexpr uint8_t header_colour = 0x0E;
constexpr uint8_t text_colour = 0x07;
constexpr uint8_t quiet_colour = 0x08;
constexpr uint8_t good_colour = 0x0A;
constexpr uint8_t warning_colour = 0x0C;
constexpr uint8_t question_colour = 0x4F;
constexpr uint8_t keys_colour = 0x70;

constexpr size_t message_limit = 70;  // one line on the callers' screens
constexpr int default_shutdown_minutes = 5;
constexpr int longest_shutdown_minutes = 60;

enum class asking {
  nothing,
  exit_confirmation,
  hang_up_channel,
  hang_up_confirmation,
  message_channel,
  message_text,
  shutdown_minutes,
  call_off_confirmation,
};

struct {
  asking what = asking::nothing;
  std::string typed;
  int16_t user = -1;    // the caller the question is about; -1: every caller
  int64_t came_ms = 0;  // and when that call began: the channel may change hands
} question;
bool exit_confirmed = false;
std::string note;
std::string key_line_status;  // emu::set_main_screen_status's
int who_first = 0;            // the first caller the list shows (PgUp, PgDn)

void put_text(uint8_t* cells, int column, int row, uint8_t attribute, const std::string& text) {
  for (size_t i = 0; i < text.size() && column + static_cast<int>(i) < columns; ++i) {
    const int at = (row * columns + column + static_cast<int>(i)) * 2;
    cells[at] = static_cast<uint8_t>(text[i]);
    cells[at + 1] = attribute;
  }
}

void fill_row(uint8_t* cells, int row, uint8_t attribute) {
  put_text(cells, 0, row, attribute, std::string(columns, ' '));
}

std::string clock_text(int64_t ms) {
  const time_t seconds = static_cast<time_t>(ms / 1000);
  struct tm local;
  char text[16] = "";
  if (localtime_r(&seconds, &local) != nullptr)
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

std::string duration_text(int64_t ms) {
  const long seconds = ms < 0 ? 0 : static_cast<long>(ms / 1000);
  char text[32];
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", seconds / 60, seconds % 60);
  return text;
}

// A text cut into lines of at most `width`, at blanks where it can; lines
// after the first begin with `indent` blanks.
std::vector<std::string> wrapped(const std::string& text, size_t width, size_t indent) {
  std::vector<std::string> lines;
  std::string rest = text;
  size_t room = width;
  while (rest.size() > room) {
    size_t cut = rest.rfind(' ', room);
    if (cut == std::string::npos || cut == 0) cut = room;
    lines.push_back((lines.empty() ? "" : std::string(indent, ' ')) + rest.substr(0, cut));
    rest = rest.substr(cut);
    while (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    room = width - indent;
  }
  if (!rest.empty() || lines.empty())
    lines.push_back((lines.empty() ? "" : std::string(indent, ' ')) + rest);
  return lines;
}

// The latest entries, whole: wrapped lines of the newest that fit, oldest
// at the top.
void draw_latest(uint8_t* cells, int first_row, int row_count,
                 const std::vector<std::string>& texts, size_t indent) {
  std::vector<std::string> shown;
  for (size_t i = texts.size(); i > 0 && static_cast<int>(shown.size()) < row_count; --i) {
    std::vector<std::string> lines = wrapped(texts[i - 1], columns - 2, indent);
    shown.insert(shown.begin(), lines.begin(), lines.end());
  }
  const size_t skip = shown.size() > static_cast<size_t>(row_count) ? shown.size() - row_count : 0;
  for (size_t i = skip; i < shown.size(); ++i)
    put_text(cells, 1, first_row + static_cast<int>(i - skip), text_colour, shown[i]);
}

std::vector<int16_t> callers_on() {
  std::vector<int16_t> on;
  for (int16_t u = 0; user_table != nullptr && u < channel_count; ++u)
    if (user_table[u].class_word != emu::class_vacant) on.push_back(u);
  return on;
}

void draw_title(uint8_t* cells, size_t in_use) {
  fill_row(cells, title_row, title_colour);
  put_text(cells, 1, title_row, title_colour, "Vantor BBS host - console");
  char text[48];
  std::snprintf(text, sizeof text, "Channels in use: %zu of %d", in_use,
                channel_count < 0 ? 0 : static_cast<int>(channel_count));
  put_text(cells, 50, title_row, title_colour, text);
  const std::string& call_in = emu::call_in_text();
  if (emu::callers_can_connect())
    put_text(cells, 1, call_in_row, good_colour, "Callers connect with: " + call_in);
  else if (!call_in.empty())
    put_text(cells, 1, call_in_row, warning_colour, "No callers can connect: " + call_in);
}

// Channel, user-ID, where, came, idle.
constexpr const char* who_columns = "%02X  %-29.29s %-20.20s %8s %8s";
constexpr const char* who_headings = "%-2s  %-29.29s %-20.20s %8s %8s";

std::string who_line(int16_t u) {
  const users::call_time* t = users::call_time_of(u);
  const bool on_line = user_table[u].class_word == emu::class_on_line;
  char line[96];
  std::snprintf(line, sizeof line, who_columns, static_cast<unsigned>(channel_words[u]),
                on_line ? user_id_of(u) : "", sessions::doing(u), clock_text(t->came_ms).c_str(),
                duration_text(emu::clock_ms() - t->last_input_ms).c_str());
  return line;
}

void draw_who_is_on(uint8_t* cells) {
  const std::vector<int16_t> on = callers_on();
  draw_title(cells, on.size());
  if (who_first >= static_cast<int>(on.size())) who_first = 0;
  char headings[96];
  std::snprintf(headings, sizeof headings, who_headings, "Ch", "User-ID", "Where", "Came", "Idle");
  put_text(cells, 1, who_header_row, header_colour, headings);
  if (on.size() > static_cast<size_t>(who_rows)) {
    char page[48];
    std::snprintf(page, sizeof page, "Callers %d-%d of %zu, PgUp PgDn", who_first + 1,
                  std::min<int>(who_first + who_rows, static_cast<int>(on.size())), on.size());
    put_text(cells, columns - 1 - static_cast<int>(std::string(page).size()), who_pages_row,
             header_colour, page);
  }
  if (on.empty()) put_text(cells, 1, who_first_row, quiet_colour, "Nobody is on.");
  for (int i = 0; i < who_rows && who_first + i < static_cast<int>(on.size()); ++i)
    put_text(cells, 1, who_first_row + i, text_colour, who_line(on[who_first + i]));
}

void draw_logs(uint8_t* cells) {
  put_text(cells, 1, audit_header_row, header_colour, "Latest audit-trail entries:");
  std::vector<std::string> audit;
  for (const emu::audit_entry& e : emu::audit_entries())
    audit.push_back(e.time + " " + e.summary + "  " + e.detail);
  draw_latest(cells, audit_first_row, audit_rows, audit, 9);
  put_text(cells, 1, messages_header_row, header_colour,
           "Messages of this run (also in BBSHOST.ERR):");
  std::vector<std::string> messages;
  for (const emu::host_message_entry& m : emu::host_messages())
    messages.push_back(m.time + " " + m.text);
  draw_latest(cells, messages_first_row, messages_rows, messages, 9);
}

std::string question_text() {
  const std::string who = question.user < 0 ? "every caller" : sysop::caller_name(question.user);
  switch (question.what) {
    case asking::exit_confirmation:
      return "End the host? Press Y to end it, any other key to go on.";
    case asking::hang_up_channel:
      return "Hang up which channel (hex, as in the Ch column)? " + question.typed + "_";
    case asking::hang_up_confirmation:
      return "Hang up " + who + "? Press Y to hang up, any other key to go on.";
    case asking::message_channel:
      return "Message to which channel (hex; Enter: every caller)? " + question.typed + "_";
    case asking::message_text:
      return "To " + who + ": " + question.typed + "_";
    case asking::shutdown_minutes:
      return "Warn the callers and shut down in how many minutes (1 to 60; Enter: 5)? " +
             question.typed + "_";
    case asking::call_off_confirmation:
      return "Call off the shutdown? Press Y to call it off, any other key to go on.";
    case asking::nothing:
      break;
  }
  return "";
}

void draw_footer(uint8_t* cells) {
  // The SSH host key's fingerprint, for callers who check theirs, gives way
  // to a shutdown warning.
  if (const int64_t at = sysop::shutdown_at_ms()) {
    put_text(cells, 1, shutdown_row, warning_colour,
             "The host shuts down at " + clock_text(at) + " (in " +
                 duration_text(at - emu::clock_ms()) + "); ALT-W calls it off.");
  } else if (!emu::ssh_fingerprint_text().empty()) {
    put_text(cells, 1, shutdown_row, quiet_colour, "SSH host key " + emu::ssh_fingerprint_text());
  }
  if (question.what != asking::nothing) {
    fill_row(cells, question_row, question_colour);
    // A long message keeps its end, where the sysop types, in view.
    std::string text = question_text();
    if (text.size() > columns - 2) text = text.substr(text.size() - (columns - 2));
    put_text(cells, 1, question_row, question_colour, text);
  } else if (!note.empty()) {
    put_text(cells, 1, question_row, good_colour, note.substr(0, columns - 2));
  }
  fill_row(cells, first_key_row, keys_colour);
  put_text(cells, 1, first_key_row, keys_colour,
           "ALT-V Vantor monitor  ALT-H hang up  ALT-M message  ALT-W shutdown warning");
  fill_row(cells, first_key_row + 1, keys_colour);
  put_text(cells, 1, first_key_row + 1, keys_colour,
           "ALT-N nightly cleanup now  ALT-X end the host");
  put_text(cells, 48, first_key_row + 1, keys_colour, key_line_status.substr(0, columns - 49));
}

uint16_t key_named(const char* name) {
  uint16_t code = 0;
  return emu::key_code_of(name, &code) ? code : 0;
}

void ask(asking what, int16_t user = -1) {
  question.what = what;
  question.typed.clear();
  question.user = user;
  question.came_ms = user < 0 ? 0 : users::call_time_of(user)->came_ms;
}

// Whether the caller asked about is still on the same call.
bool same_call(int16_t user, int64_t came_ms) {
  return user >= 0 && user_table[user].class_word != emu::class_vacant &&
         users::call_time_of(user)->came_ms == came_ms;
}

// The caller on the typed channel, or -1 with a note saying why not.
int16_t typed_caller() {
  unsigned channel = 0;
  char extra = 0;
  if (std::sscanf(question.typed.c_str(), "%x%c", &channel, &extra) != 1 || channel > 0xFFFF) {
    note = "\"" + question.typed + "\" is not a channel number (hex, as in the Ch column).";
    return -1;
  }
  const int16_t user = sysop::user_on_channel(static_cast<uint16_t>(channel));
  if (user < 0) note = "Nobody is on channel " + question.typed + ".";
  return user;
}

void take_answer(const std::string& typed) {
  const asking what = question.what;
  const int16_t user = question.user;
  const int64_t came_ms = question.came_ms;
  question.typed = typed;
  question.what = asking::nothing;
  switch (what) {
    case asking::hang_up_channel: {
      const int16_t caller = typed_caller();
      if (caller >= 0) ask(asking::hang_up_confirmation, caller);
      break;
    }
    case asking::message_channel: {
      if (typed.empty()) {
        ask(asking::message_text, -1);
        break;
      }
      const int16_t caller = typed_caller();
      if (caller >= 0) ask(asking::message_text, caller);
      break;
    }
    case asking::message_text: {
      if (typed.empty()) {
        note = "No message sent.";
        break;
      }
      if (user >= 0 && !same_call(user, came_ms)) {
        note = "That caller has gone; no message sent.";
        break;
      }
      const int told = sysop::send_message(user, typed);
      note = "Message sent to " + std::to_string(told) + (told == 1 ? " caller." : " callers.");
      break;
    }
    case asking::shutdown_minutes: {
      int minutes = default_shutdown_minutes;
      char extra = 0;
      if (!typed.empty() && (std::sscanf(typed.c_str(), "%d%c", &minutes, &extra) != 1 ||
                             minutes < 1 || minutes > longest_shutdown_minutes)) {
        note = "\"" + typed + "\" is not 1 to 60 minutes; no warning sent.";
        break;
      }
      sysop::warn_of_shutdown(minutes);
      note = "Callers warned; the host shuts down at " + clock_text(sysop::shutdown_at_ms()) + ".";
      break;
    }
    default:
      break;
  }
  question.typed.clear();
}

// Y or any other key, for the questions that ask for a confirmation.
void confirm(bool yes) {
  const asking what = question.what;
  const int16_t user = question.user;
  const int64_t came_ms = question.came_ms;
  ask(asking::nothing);
  if (what == asking::exit_confirmation) {
    if (yes) {
      exit_confirmed = true;
      sysop::note_action("Sysop ended the host", "ALT-X on the console");
    }
    note = yes ? "Ending the host." : "The host goes on.";
  } else if (what == asking::hang_up_confirmation) {
    if (yes && same_call(user, came_ms)) {
      note = "Hung up " + sysop::caller_name(user) + ".";
      sysop::hang_up(user);
    } else {
      note = yes ? "That caller has already gone." : "Nobody was hung up.";
    }
  } else if (what == asking::call_off_confirmation) {
    if (yes) sysop::call_off_shutdown();
    note = yes ? "The shutdown is called off." : "The shutdown stands.";
  }
}

bool is_confirmation(asking what) {
  return what == asking::exit_confirmation || what == asking::hang_up_confirmation ||
         what == asking::call_off_confirmation;
}

size_t typed_limit(asking what) {
  if (what == asking::message_text) return message_limit;
  if (what == asking::shutdown_minutes) return 2;
  return 4;  // a channel in hex
}

void answer_key(uint16_t code) {
  if (is_confirmation(question.what)) {
    confirm(code == 'Y' || code == 'y');
    return;
  }
  if (code == 27) {
    ask(asking::nothing);
    note = "Nothing done.";
  } else if (code == 13) {
    take_answer(question.typed);
  } else if (code == 8) {
    if (!question.typed.empty()) question.typed.pop_back();
  } else if (code >= 0x20 && code <= 0xFE && code != 0x7F &&
             question.typed.size() < typed_limit(question.what)) {
    question.typed += static_cast<char>(code);
  }
}

}  // namespace

namespace main_screen {

void draw(uint8_t* cells) {
  for (int i = 0; i < columns * rows * 2; i += 2) {
    cells[i] = ' ';
    cells[i + 1] = text_colour;
  }
  draw_who_is_on(cells);
  draw_logs(cells);
  draw_footer(cells);
}

bool key(uint16_t code) {
  if (question.what != asking::nothing) {
    answer_key(code);
    return true;
  }
  note.clear();
  if (code == emu::alt_letter_code('X')) {
    ask(asking::exit_confirmation);
  } else if (code == emu::alt_letter_code('N')) {
    sysop::note_action("Sysop ran the nightly cleanup", "ALT-N on the console");
    emu::run_nightly_cleanup();
    note = "Nightly cleanup run on request.";
  } else if (code == emu::alt_letter_code('H')) {
    ask(asking::hang_up_channel);
  } else if (code == emu::alt_letter_code('M')) {
    ask(asking::message_channel);
  } else if (code == emu::alt_letter_code('W')) {
    ask(sysop::shutdown_at_ms() != 0 ? asking::call_off_confirmation : asking::shutdown_minutes);
  } else if (code == key_named("PGDN")) {
    who_first += who_rows;
  } else if (code == key_named("PGUP")) {
    who_first = who_first > who_rows ? who_first - who_rows : 0;
  } else {
    return false;
  }
  return true;
}

bool exit_requested() { return exit_confirmed || sysop::shutdown_due(); }

int64_t next_change_ms(int64_t now_ms) {
  int64_t next = INT64_MAX;
  // A whole second more of idle time, or one less to the shutdown.
  for (const int16_t u : callers_on()) {
    const int64_t idle = now_ms - users::call_time_of(u)->last_input_ms;
    if (idle >= 0) next = std::min(next, now_ms + 1000 - idle % 1000);
  }
  if (const int64_t at = sysop::shutdown_at_ms(); at > now_ms)
    next = std::min(next, now_ms + (at - now_ms) % 1000 + 1);
  return next;
}

}  // namespace main_screen

void emu::set_main_screen_status(const std::string& text) {
  key_line_status = text;
  emu::note_screen_change();
}
