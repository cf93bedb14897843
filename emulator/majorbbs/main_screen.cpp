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
#include "emulator/majorbbs/main_screen_who.h"
#include "emulator/majorbbs/screen_canvas.h"
#include "emulator/majorbbs/sessions.h"
#include "emulator/majorbbs/spy_screen.h"
#include "emulator/majorbbs/sysop_actions.h"
#include "emulator/majorbbs/typed_letters.h"
#include "emulator/majorbbs/users.h"
#include "emulator/node_list.h"
#include "emulator/session_control.h"
#include "host/majorbbs.h"

namespace {

// Rows of the screen, top to bottom: each part starts where the one above
// it ends, and the key lines are the last three. An 80x25 console has 7
// rows of callers, 4 of audit entries and 4 of messages; each taller
// console's extra rows go a third to each.
struct layout {
  int title = 0, call_in = 1, who_header = 2;
  int who_rows, audit_header, audit_rows, messages_header, messages_rows;
  int shutdown, question, first_key;
  // On the last key row: emu::set_main_screen_status's place.
  int status_column;

  explicit layout(emu::console_size size) {
    const int extra = size.rows - screen_rows;
    who_rows = 7 + extra / 3;
    audit_rows = 4 + extra / 3;
    messages_rows = 4 + extra - 2 * (extra / 3);
    audit_header = who_header + 1 + who_rows;
    messages_header = audit_header + 1 + audit_rows;
    shutdown = messages_header + 1 + messages_rows;
    question = shutdown + 1;
    first_key = question + 1;
    status_column = size.columns - 32;
  }
};

using main_screen::good_colour, main_screen::header_colour, main_screen::keys_colour,
    main_screen::question_colour, main_screen::quiet_colour, main_screen::text_colour,
    main_screen::title_colour, main_screen::warning_colour;

// The question being asked, and what the command's questions gathered.
const main_screen::question* asking = nullptr;
main_screen::asked so_far;
bool exit_confirmed = false;
std::string note;
std::string key_line_status;  // emu::set_main_screen_status's
int who_first = 0;            // the first caller the list shows (PgUp, PgDn)
int who_rows_shown = 7;       // as many as the console had room for when last drawn

// A text cut into lines of at most `width`, at blanks where it can; lines
// after the first begin with `indent` blanks.
std::vector<std::string> wrapped(const std::string& text, size_t width, size_t indent) {
  std::vector<std::string> lines;
  std::string rest = text;
  size_t room = width;
  while (rest.size() > room) {
    // The search starts at index `room` itself, so a word that exactly fills the line still fits.
    // With width 10 and indent 2, "hello world again" is cut at 5 and then at 5 again, giving
    // "hello", "  world" and "  again".
    size_t cut = rest.rfind(' ', room);
    // With no blank to cut at, the word is split. A blank at the very start is passed over too,
    // since cutting there would give an empty line.
    if (cut == std::string::npos || cut == 0) cut = room;
    lines.push_back((lines.empty() ? "" : std::string(indent, ' ')) + rest.substr(0, cut));
    rest = rest.substr(cut);
    while (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    // Later lines lose the indent from their room, so `indent` must be smaller than `width`: the
    // subtraction is unsigned and would wrap.
    room = width - indent;
  }
  // An empty text still yields one empty line, so each entry takes at least one row.
  if (!rest.empty() || lines.empty())
    lines.push_back((lines.empty() ? "" : std::string(indent, ' ')) + rest);
  return lines;
}

// The latest entries, whole: wrapped lines of the newest that fit, oldest
// at the top.
void draw_latest(const main_screen::canvas& c, int first_row, int row_count,
                 const std::vector<std::string>& texts, size_t indent) {
  std::vector<std::string> shown;
  for (size_t i = texts.size(); i > 0 && static_cast<int>(shown.size()) < row_count; --i) {
    std::vector<std::string> lines = wrapped(texts[i - 1], c.width(), indent);
    shown.insert(shown.begin(), lines.begin(), lines.end());
  }
  const size_t skip = shown.size() > static_cast<size_t>(row_count) ? shown.size() - row_count : 0;
  for (size_t i = skip; i < shown.size(); ++i)
    c.put(1, first_row + static_cast<int>(i - skip), text_colour, shown[i]);
}

void draw_title(const main_screen::canvas& c, const layout& at, size_t in_use) {
  c.fill_row(at.title, title_colour);
  c.put(1, at.title, title_colour, "Vantor BBS host - console");
  char text[48];
  std::snprintf(text, sizeof text, "Channels in use: %zu of %d", in_use,
                channel_count < 0 ? 0 : static_cast<int>(channel_count));
  c.put(c.size.columns - 30, at.title, title_colour, text);
  const std::string& call_in = emu::call_in_text();
  if (emu::callers_can_connect())
    c.put(1, at.call_in, good_colour, "Callers connect with: " + call_in);
  else if (!call_in.empty())
    c.put(1, at.call_in, warning_colour, "No callers can connect: " + call_in);
}

void draw_logs(const main_screen::canvas& c, const layout& at) {
  c.put(1, at.audit_header, header_colour, "Latest audit-trail entries:");
  std::vector<std::string> audit;
  for (const emu::audit_entry& e : emu::audit_entries())
    audit.push_back(e.time + " " + e.summary + "  " + e.detail);
  draw_latest(c, at.audit_header + 1, at.audit_rows, audit, 9);
  c.put(1, at.messages_header, header_colour, "Messages of this run (also in BBSHOST.ERR):");
  std::vector<std::string> messages;
  for (const emu::host_message_entry& m : emu::host_messages())
    messages.push_back(m.time + " " + m.text);
  draw_latest(c, at.messages_header + 1, at.messages_rows, messages, 9);
}

// The listed keys, with their labels, in rows of the width they fit; the
// last row leaves the sysop's status its place.
void draw_key_rows(const main_screen::canvas& c, const layout& at) {
  int row = at.first_key;
  std::string line;
  auto put_line = [&] {
    c.fill_row(row, keys_colour);
    c.put(1, row, keys_colour, line);
  };
  for (const main_screen::command& k : main_screen::commands()) {
    if (k.label == nullptr) continue;
    const std::string entry = std::string(k.key) + " " + k.label;
    if (!line.empty() && line.size() + 2 + entry.size() > static_cast<size_t>(c.width()) &&
        row + 1 < c.size.rows) {
      put_line();
      ++row;
      line.clear();
    }
    line += (line.empty() ? "" : "  ") + entry;
  }
  put_line();
  for (++row; row < c.size.rows; ++row) c.fill_row(row, keys_colour);
  c.put(at.status_column, c.size.rows - 1, keys_colour,
        key_line_status.substr(0, c.size.columns - 1 - at.status_column));
}

// The question row's text: the question, then what is typed so far and the
// cursor, and once the limit is reached a sign that no more is taken (where
// the row has room for it beside the question: a full channel number shows
// itself). The question stays in view; a long answer shows its end, where the
// sysop types, after a "<" that says its start is out of view.
std::string question_line(const main_screen::question& q, const main_screen::asked& a,
                          size_t width) {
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

void draw_footer(const main_screen::canvas& c, const layout& at) {
  // The SSH host key's fingerprint, for callers who check theirs, gives way
  // to a shutdown warning.
  if (const int64_t when = sysop::shutdown_at_ms()) {
    c.put(1, at.shutdown, warning_colour,
          "The host shuts down at " + main_screen::clock_text(when) + " (in " +
              main_screen::duration_text(when - emu::clock_ms()) + "); ALT-W calls it off.");
  } else if (!emu::ssh_fingerprint_text().empty()) {
    c.put(1, at.shutdown, quiet_colour, "SSH host key " + emu::ssh_fingerprint_text());
  }
  if (asking != nullptr) {
    c.fill_row(at.question, question_colour);
    c.put(1, at.question, question_colour, question_line(*asking, so_far, c.width()));
  } else if (!note.empty()) {
    c.put(1, at.question, good_colour, note.substr(0, c.width()));
  }
  draw_key_rows(c, at);
}

// Gives 0 for a name that is not known.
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

void draw(uint8_t* cells, emu::console_size size) {
  const canvas c{cells, size};
  if (chat::on()) {
    chat::draw(c);
    return;
  }
  if (spy_screen::showing() && spy_screen::draw(c)) return;
  for (int i = 0; i < size.bytes(); i += cell_bytes) {
    cells[i] = ' ';
    cells[i + 1] = text_colour;
  }
  const layout at(size);
  who_rows_shown = at.who_rows;
  // One reading of the channels for the title's count and the list.
  const std::vector<emu::node> nodes = emu::node_list();
  draw_title(c, at, nodes.size());
  draw_who_is_on(c, nodes, at.who_header, at.who_rows, &who_first);
  draw_logs(c, at);
  draw_footer(c, at);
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

// Only reports the wish to end; nothing in this screen ends the host itself.
bool exit_requested() { return exit_confirmed || sysop::shutdown_due(); }

int64_t next_change_ms(int64_t now_ms) {
  int64_t next = who_is_on_changes_ms(now_ms);
  // A second less to the shutdown.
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

void page_who(int pages) { who_first = std::max(0, who_first + pages * who_rows_shown); }

void request_exit() { exit_confirmed = true; }

// A negative time counts as 0. From an hour up the hours are shown too: 65000 ms gives 1:05,
// 3725000 ms gives 1:02:05.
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

// Local time of day from milliseconds since the epoch; an empty text when the time cannot be
// converted.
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
