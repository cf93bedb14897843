// The sysop's chat with a caller, as the console shows it: the caller's
// lines in the upper pane, the sysop's in the lower, each pane showing its
// latest lines, the line being typed and a status row naming the caller.
// The caller reads each line the sysop sends with Enter; their own lines
// reach the chat from the host's input routine, so the monitor's hook has
// seen and logged each one before it comes here.
#include "emulator/majorbbs/chat.h"

#include <deque>
#include <string>
#include <vector>

#include "emulator/console_control.h"
#include "emulator/majorbbs/main_screen_commands.h"
#include "emulator/majorbbs/screen_canvas.h"
#include "emulator/majorbbs/sysop_actions.h"
#include "emulator/majorbbs/typed_letters.h"
#include "emulator/session_control.h"
#include "host/majorbbs.h"

namespace {

// With "Sysop: " before it, a line fits a caller's 80 columns.
constexpr size_t line_limit = 70;
constexpr size_t lines_kept = 200;  // per pane: more than a pane shows
constexpr const char* sysop_lead = "Sysop: ";
constexpr const char* joined_text = "\r\n*** The sysop has joined you ***\r\n";
constexpr const char* left_text = "\r\n*** The sysop has left you ***\r\n";

// Rows of the chat, top to bottom, at the console's size: the caller's pane
// takes the upper half.
struct layout {
  int caller_heading = 0;
  int caller_first = caller_heading + 1;
  int sysop_heading, caller_rows, sysop_first, typing, sysop_rows, status;

  explicit layout(int rows)
      : sysop_heading(rows / 2),
        caller_rows(sysop_heading - caller_first),
        sysop_first(sysop_heading + 1),
        typing(rows - 2),
        sysop_rows(typing - sysop_first),
        status(rows - 1) {}
};

constexpr uint8_t heading_colour = 0x1F;
constexpr uint8_t caller_colour = 0x07;
constexpr uint8_t sysop_colour = 0x0E;
constexpr uint8_t typing_colour = 0x0F;
constexpr uint8_t status_colour = 0x70;

struct conversation {
  int16_t user = -1;   // the caller's user number; -1: no chat
  std::string caller;  // "channel 01 (Tess)", as when the chat began
  std::deque<std::string> caller_lines, sysop_lines;
  std::string typing;
};
conversation chatting;

void keep(std::deque<std::string>& lines, const std::string& line) {
  if (lines.size() >= lines_kept) lines.pop_front();
  lines.push_back(line);
}

// Writes a whole row: the text, cut at the screen's edge, on blanks.
void put_row(const main_screen::canvas& c, int row, uint8_t attribute, const std::string& text) {
  c.fill_row(row, attribute);
  c.put(0, row, attribute, text);
}

// A pane shows the newest lines that fit, oldest at the top; a line wider
// than the pane takes a row for each pane's width of it.
void draw_pane(const main_screen::canvas& c, int first_row, int rows, uint8_t attribute,
               const std::deque<std::string>& lines) {
  const size_t width = static_cast<size_t>(c.width());
  std::vector<std::string> shown;
  for (auto line = lines.rbegin(); line != lines.rend() && shown.size() < size_t(rows); ++line) {
    std::vector<std::string> pieces;
    for (size_t at = 0; at == 0 || at < line->size(); at += width)
      pieces.push_back(" " + line->substr(at, width));
    shown.insert(shown.begin(), pieces.begin(), pieces.end());
  }
  const size_t skip = shown.size() > size_t(rows) ? shown.size() - rows : 0;
  for (int row = 0; row < rows; ++row) {
    const size_t i = skip + static_cast<size_t>(row);
    put_row(c, first_row + row, attribute, i < shown.size() ? shown[i] : "");
  }
}

// The status row: the caller at the left, the way out at the right.
std::string status_text(int columns) {
  const std::string left = " Chat with " + chatting.caller;
  const std::string right = "Esc ends the chat ";
  if (left.size() + 2 + right.size() > size_t(columns)) return left;
  return left + std::string(columns - left.size() - right.size(), ' ') + right;
}

std::string sysop_heading() {
  std::string heading = " You, the sysop (Enter sends a line)";
  if (chatting.typing.size() >= line_limit)
    heading += ": the line is full, " + std::to_string(line_limit) + " characters";
  return heading;
}

// The chat is over: the audit trail and the main screen's note say why.
void end(const std::string& why) {
  sysop::note_action("Sysop chat ended", chatting.caller + ": " + why);
  main_screen::tell("The chat with " + chatting.caller + " ended: " + why + ".");
  chatting = {};
  emu::note_screen_change();
}

void send_typed() {
  if (chatting.typing.empty()) return;
  emu::send_text(chatting.user, (sysop_lead + chatting.typing + "\r\n").c_str());
  keep(chatting.sysop_lines, chatting.typing);
  chatting.typing.clear();
}

}  // namespace

namespace chat {

bool begin(int16_t user_number) {
  if (on()) return false;
  chatting = {};
  chatting.user = user_number;
  chatting.caller = sysop::caller_name(user_number);
  emu::send_text(user_number, joined_text);
  sysop::note_action("Sysop began a chat", chatting.caller);
  emu::note_screen_change();
  return true;
}

bool on() { return chatting.user >= 0; }

bool take_line(int16_t user_number, const char* line) {
  if (!on() || user_number != chatting.user || line == nullptr) return false;
  keep(chatting.caller_lines, line);
  emu::note_screen_change();
  return true;
}

void call_ended(int16_t user_number) {
  if (on() && user_number == chatting.user) end("the caller hung up");
}

void draw(const main_screen::canvas& c) {
  const layout at(c.size.rows);
  put_row(c, at.caller_heading, heading_colour, " " + chatting.caller + " types:");
  draw_pane(c, at.caller_first, at.caller_rows, caller_colour, chatting.caller_lines);
  put_row(c, at.sysop_heading, heading_colour, sysop_heading());
  draw_pane(c, at.sysop_first, at.sysop_rows, sysop_colour, chatting.sysop_lines);
  put_row(c, at.typing, typing_colour, " > " + chatting.typing + "_");
  put_row(c, at.status, status_colour, status_text(c.size.columns));
}

void key(uint16_t code) {
  if (code == key_escape) {
    emu::send_text(chatting.user, left_text);
    end("the sysop left");
  } else if (code == key_enter) {
    send_typed();
  } else if (code == key_backspace) {
    if (!chatting.typing.empty()) chatting.typing.pop_back();
  } else if (const int letter = console_typing::typed_letter(code);
             letter >= 0 && chatting.typing.size() < line_limit) {
    chatting.typing += static_cast<char>(letter);
  }
}

}  // namespace chat
