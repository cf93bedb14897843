// The host's main screen, drawn afresh from the host's state whenever the
// console shows it, and the dispatch of its keys (main_screen_commands.cpp):
// the question row, what the sysop types there and Y to confirm.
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
#include "emulator/majorbbs/chat.h"
#include "emulator/majorbbs/main_screen_commands.h"
#include "emulator/majorbbs/sessions.h"
#include "emulator/majorbbs/spy_screen.h"
#include "emulator/majorbbs/sysop_actions.h"
#include "emulator/majorbbs/typed_letters.h"
#include "emulator/majorbbs/users.h"
#include "emulator/session_control.h"
#include "host/majorbbs.h"

namespace {

// Rows of the screen, top to bottom: each part starts where the one above
// it ends.
constexpr int title_row = 0;
constexpr int call_in_row = 1;
constexpr int who_header_row = 2;
constexpr int who_first_row = who_header_row + 1;
constexpr int who_rows = 7;
constexpr int audit_header_row = who_first_row + who_rows;
// The who-is-on list's paging, at the right just under the list: the
// call-in row needs its whole width for both listeners' ports.
constexpr int who_pages_row = audit_header_row;
constexpr int audit_first_row = audit_header_row + 1;
constexpr int audit_rows = 4;
constexpr int messages_header_row = audit_first_row + audit_rows;
constexpr int messages_first_row = messages_header_row + 1;
constexpr int messages_rows = 4;
constexpr int shutdown_row = messages_first_row + messages_rows;
constexpr int question_row = shutdown_row + 1;
constexpr int first_key_row = question_row + 1;
static_assert(first_key_row == screen_rows - 3, "the key lines are the screen's last three rows");
constexpr int status_column = 48;  // on the last key row: emu::set_main_screen_status

constexpr uint8_t title_colour = 0x1F;
constexpr uint8_t header_colour = 0x0E;
constexpr uint8_t text_colour = 0x07;
constexpr uint8_t quiet_colour = 0x08;
constexpr uint8_t good_colour = 0x0A;
constexpr uint8_t warning_colour = 0x0C;
constexpr uint8_t question_colour = 0x4F;
constexpr uint8_t keys_colour = 0x70;

// The question being asked, and what the command's questions gathered.
const main_screen::question* asking = nullptr;
main_screen::asked so_far;
bool exit_confirmed = false;
std::string note;
std::string key_line_status;  // emu::set_main_screen_status's
int who_first = 0;            // the first caller the list shows (PgUp, PgDn)

void put_text(uint8_t* cells, int column, int row, uint8_t attribute, const std::string& text) {
  for (size_t i = 0; i < text.size() && column + static_cast<int>(i) < screen_columns; ++i) {
    const int at = row * screen_row_bytes + (column + static_cast<int>(i)) * cell_bytes;
    cells[at] = static_cast<uint8_t>(text[i]);
    cells[at + 1] = attribute;
  }
}

void fill_row(uint8_t* cells, int row, uint8_t attribute) {
  put_text(cells, 0, row, attribute, std::string(screen_columns, ' '));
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
    std::vector<std::string> lines = wrapped(texts[i - 1], screen_columns - 2, indent);
    shown.insert(shown.begin(), lines.begin(), lines.end());
  }
  const size_t skip = shown.size() > static_cast<size_t>(row_count) ? shown.size() - row_count : 0;
  for (size_t i = skip; i < shown.size(); ++i)
    put_text(cells, 1, first_row + static_cast<int>(i - skip), text_colour, shown[i]);
}

std::vector<int16_t> callers_on() {
  std::vector<int16_t> on;
  for (int16_t u = 0; user_table != nullptr && u < channel_count; ++u)
    if (user_table[u].class_word != class_vacant) on.push_back(u);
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
  const bool on_line = user_table[u].class_word == class_on_line;
  char line[96];
  std::snprintf(line, sizeof line, who_columns, static_cast<unsigned>(channel_words[u]),
                on_line ? user_id_of(u) : "", sessions::doing(u),
                main_screen::clock_text(t->came_ms).c_str(),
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
    put_text(cells, screen_columns - 1 - static_cast<int>(std::string(page).size()), who_pages_row,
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

// The listed keys, with their labels, in rows of the width they fit; the
// last row leaves the sysop's status its place.
void draw_key_rows(uint8_t* cells) {
  int row = first_key_row;
  std::string line;
  auto put_line = [&] {
    fill_row(cells, row, keys_colour);
    put_text(cells, 1, row, keys_colour, line);
  };
  for (const main_screen::command& c : main_screen::commands()) {
    if (c.label == nullptr) continue;
    const std::string entry = std::string(c.key) + " " + c.label;
    if (!line.empty() && line.size() + 2 + entry.size() > screen_columns - 2 &&
        row + 1 < screen_rows) {
      put_line();
      ++row;
      line.clear();
    }
    line += (line.empty() ? "" : "  ") + entry;
  }
  put_line();
  for (++row; row < screen_rows; ++row) fill_row(cells, row, keys_colour);
  put_text(cells, status_column, last_row, keys_colour,
           key_line_status.substr(0, last_column - status_column));
}

// The question row's text: the question, then what is typed so far and the
// cursor, and once the limit is reached a sign that no more is taken (where
// the row has room for it beside the question: a full channel number shows
// itself). The question stays in view; a long answer shows its end, where the
// sysop types, after a "<" that says its start is out of view.
std::string question_line(const main_screen::question& q, const main_screen::asked& a) {
  constexpr size_t width = screen_columns - 2;
  constexpr size_t least_typed_room = 24;
  std::string prompt = q.text(a);
  if (q.typed_limit == 0) return prompt.substr(0, width);
  const size_t typed_room = std::min(q.typed_limit, least_typed_room);
  prompt = prompt.substr(0, width - 1 - typed_room);
  const std::string full_sign = "  (full: " + std::to_string(q.typed_limit) + " characters)";
  const bool signed_full =
      a.typed.size() >= q.typed_limit && prompt.size() + 1 + full_sign.size() + typed_room <= width;
  const std::string end = signed_full ? "_" + full_sign : "_";
  const size_t room = width - prompt.size() - end.size();
  if (a.typed.size() <= room) return prompt + a.typed + end;
  return prompt + "<" + a.typed.substr(a.typed.size() - (room - 1)) + end;
}

void draw_footer(uint8_t* cells) {
  // The SSH host key's fingerprint, for callers who check theirs, gives way
  // to a shutdown warning.
  if (const int64_t at = sysop::shutdown_at_ms()) {
    put_text(cells, 1, shutdown_row, warning_colour,
             "The host shuts down at " + main_screen::clock_text(at) + " (in " +
                 duration_text(at - emu::clock_ms()) + "); ALT-W calls it off.");
  } else if (!emu::ssh_fingerprint_text().empty()) {
    put_text(cells, 1, shutdown_row, quiet_colour, "SSH host key " + emu::ssh_fingerprint_text());
  }
  if (asking != nullptr) {
    fill_row(cells, question_row, question_colour);
    put_text(cells, 1, question_row, question_colour, question_line(*asking, so_far));
  } else if (!note.empty()) {
    put_text(cells, 1, question_row, good_colour, note.substr(0, screen_columns - 2));
  }
  draw_key_rows(cells);
}

uint16_t key_named(const char* name) {
  uint16_t code = 0;
  return emu::key_code_of(name, &code) ? code : 0;
}

// The key's entry for the host's state now, or nullptr.
const main_screen::command* command_of(uint16_t code) {
  for (const main_screen::command& c : main_screen::commands())
    if (code == key_named(c.key) && (c.applies == nullptr || c.applies())) return &c;
  return nullptr;
}

// Writes the command's audit entry, then acts.
void carry_out(const main_screen::asked& a) {
  if (a.by->audit != nullptr)
    sysop::note_action(a.by->audit, std::string(a.by->key) + " on the console");
  a.by->act(a);
}

// Enter, or Y: the question's own answer, or the command acts on it.
void take_answer() {
  const main_screen::asked a = so_far;
  const main_screen::question* answered = asking;
  asking = nullptr;
  so_far = {};
  if (answered->answer != nullptr)
    answered->answer(a);
  else
    carry_out(a);
}

void answer_key(uint16_t code) {
  if (asking->typed_limit == 0) {
    if (code == 'Y' || code == 'y') {
      take_answer();
    } else {
      main_screen::tell(asking->declined);
      asking = nullptr;
    }
    return;
  }
  if (code == key_escape) {
    asking = nullptr;
    note = "Nothing done.";
  } else if (code == key_enter) {
    take_answer();
  } else if (code == key_backspace) {
    if (!so_far.typed.empty()) so_far.typed.pop_back();
  } else if (const int letter = console_typing::typed_letter(code);
             letter >= 0 && so_far.typed.size() < asking->typed_limit) {
    so_far.typed += static_cast<char>(letter);
  }
}

}  // namespace

namespace main_screen {

void draw(uint8_t* cells) {
  if (chat::on()) {
    chat::draw(cells);
    return;
  }
  if (spy_screen::showing() && spy_screen::draw(cells)) return;
  for (int i = 0; i < screen_bytes; i += cell_bytes) {
    cells[i] = ' ';
    cells[i + 1] = text_colour;
  }
  draw_who_is_on(cells);
  draw_logs(cells);
  draw_footer(cells);
}

bool key(uint16_t code) {
  if (chat::on()) {
    chat::key(code);
    return true;
  }
  if (spy_screen::showing()) {
    spy_screen::key(code);
    return true;
  }
  if (asking != nullptr) {
    answer_key(code);
    return true;
  }
  note.clear();
  const command* c = command_of(code);
  if (c == nullptr || c->act == nullptr) return false;
  asked pressed;
  pressed.by = c;
  if (c->asks != nullptr)
    ask(*c->asks, pressed);
  else
    carry_out(pressed);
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

void ask(const question& q, const asked& before, int16_t user) {
  asking = &q;
  so_far = {};
  so_far.by = before.by;
  so_far.user = user;
  so_far.came_ms = user < 0 ? 0 : users::call_time_of(user)->came_ms;
}

void tell(const std::string& text) { note = text; }

void page_who(int pages) { who_first = std::max(0, who_first + pages * who_rows); }

void request_exit() { exit_confirmed = true; }

std::string clock_text(int64_t ms) {
  const time_t seconds = static_cast<time_t>(ms / 1000);
  struct tm local;
  char text[16] = "";
  if (localtime_r(&seconds, &local) != nullptr)
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

}  // namespace main_screen

void emu::set_main_screen_status(const std::string& text) {
  key_line_status = text;
  emu::note_screen_change();
}
