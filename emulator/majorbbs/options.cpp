// The host's module description files (MDF) and configuration-message files
// (MCV), both plain text a sysop can edit:
//
//   MDF:  "Description: <text>"          (at most 24 characters)
//   MCV:  "<number> <NAME> YES|NO"       (one option a line)
//
// Blank lines and lines starting with "#" are comments. A malformed file is
// refused with a message naming the file and the line.
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "emulator/console_control.h"
#include "emulator/control.h"
#include "host/majorbbs.h"

// An option file as read: the option's number, and true for YES. Names are checked while parsing
// but not kept.
struct host_mcv {
  std::map<int, bool> options;
};

namespace {

// What a module record holds of a description, without its terminator.
constexpr size_t description_limit = sizeof host_module{}.description - 1;

// The file yes_no_option() answers from. Opening a file makes it current, use_mcv() switches to
// another, and closing the current one leaves none.
host_mcv* current_mcv = nullptr;

// The reason for a failure is dropped; callers learn only that the text could not be read.
bool read_file(const std::string& name, std::string* text) {
  std::string why;
  return emu::read_regular_file(name, text, &why) == emu::read_result::read;
}

// Carriage returns count as blanks, so files with CR LF line ends parse the same.
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::string upper(std::string s) {
  // toupper() is undefined for negative values, which a plain char above 0x7F may have, hence the
  // cast.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Calls `each(line_number, text)` for every line that is not a comment;
// stops at the first false.
template <typename F>
bool for_each_line(const std::string& text, F each) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Comments and blank lines are counted too, so the number in an error matches the line in the
    // file.
    ++number;
    std::string content = trim(line);
    if (content.empty() || content[0] == '#') continue;
    if (!each(number, content)) return false;
  }
  return true;
}

std::string where(const std::string& name, int line) {
  return name + " line " + std::to_string(line) + ": ";
}

void report(const std::string& message) { emu::host_message(message); }
}  // namespace

namespace emu {

bool parse_mdf(const std::string& name, const std::string& text, std::string* description,
               std::string* error) {
  bool found = false;
  bool ok = for_each_line(text, [&](int line, const std::string& content) {
    size_t colon = content.find(':');
    if (colon == std::string::npos) {
      *error = where(name, line) + "expected \"Description: <text>\"";
      return false;
    }
    std::string key = trim(content.substr(0, colon));
    std::string value = trim(content.substr(colon + 1));
    if (upper(key) != "DESCRIPTION") {
      *error = where(name, line) + "unknown key " + emu::quoted(key);
      return false;
    }
    if (found) {
      *error = where(name, line) + "a second Description";
      return false;
    }
    if (value.empty() || value.size() > description_limit) {
      *error = where(name, line) + "the description must have 1 to " +
               std::to_string(description_limit) + " characters";
      return false;
    }
    *description = value;
    found = true;
    return true;
  });
  if (ok && !found) {
    *error = name + ": no \"Description:\" line";
    return false;
  }
  return ok;
}

// Options are appended as their lines are read, so after a failure the list holds those before the
// bad line; open_mcv() then discards it.
bool parse_mcv(const std::string& name, const std::string& text,
               std::vector<std::pair<int, bool>>* options, std::string* error) {
  std::set<int> seen;
  return for_each_line(text, [&](int line, const std::string& content) {
    std::istringstream fields(content);
    std::string number_text, option_name, value, extra;
    fields >> number_text >> option_name >> value >> extra;
    // A fourth field is allowed only as a comment, as in "12 SOUND YES # on". Missing fields stay
    // empty and are refused further down.
    if (!extra.empty() && extra[0] != '#') {
      *error = where(name, line) + "expected \"<number> <NAME> YES|NO\"";
      return false;
    }
    int number = 0;
    // Three digits at most also keep stoi() from throwing on an overflow. "007" passes as 7; "000"
    // is refused below as 0.
    bool digits = !number_text.empty() && number_text.size() <= 3;
    for (char c : number_text) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (!digits || (number = std::stoi(number_text)) == 0) {
      *error = where(name, line) + "option number " + emu::quoted(number_text) + " is not 1 to 999";
      return false;
    }
    if (option_name.empty() || value.empty()) {
      *error = where(name, line) + "expected \"<number> <NAME> YES|NO\"";
      return false;
    }
    bool name_ok = true;
    for (char c : option_name)
      name_ok = name_ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
    if (!name_ok) {
      *error = where(name, line) + "option " + number_text + " needs a name of letters and digits";
      return false;
    }
    std::string v = upper(value);
    if (v != "YES" && v != "NO") {
      *error = where(name, line) + "option " + number_text + " must be YES or NO, not " +
               emu::quoted(value);
      return false;
    }
    // Compares values, not spelling, so "7" and "007" count as the same option set twice.
    if (seen.count(number)) {
      *error = where(name, line) + "option " + number_text + " is set twice";
      return false;
    }
    seen.insert(number);
    options->emplace_back(number, v == "YES");
    return true;
  });
}

}  // namespace emu

// The text returned lives in a static string and lasts until the next call. A file that cannot be
// read gives an empty text without a message; a malformed one is reported first.
extern "C" const char* mdf_description(const char* mdf_name) {
  static std::string description;
  std::string text, error;
  description.clear();
  if (mdf_name == nullptr || !read_file(mdf_name, &text)) return "";
  if (!emu::parse_mdf(mdf_name, text, &description, &error)) {
    report(error);
    description.clear();
  }
  return description.c_str();
}

// Returns null after reporting a file it cannot read or parse, and the current file then stays as
// it was. On success the new file becomes current and is the caller's to end with close_mcv().
extern "C" host_mcv* open_mcv(const char* name) {
  std::string text, error;
  if (name == nullptr || !read_file(name, &text)) {
    report(std::string("cannot read ") + (name ? name : "(null)"));
    return nullptr;
  }
  std::vector<std::pair<int, bool>> options;
  if (!emu::parse_mcv(name, text, &options, &error)) {
    report(error);
    return nullptr;
  }
  auto* file = new host_mcv;
  for (auto& [number, yes] : options) file->options[number] = yes;
  current_mcv = file;
  return file;
}

// Null is allowed and leaves no current file.
extern "C" void use_mcv(host_mcv* file) { current_mcv = file; }

extern "C" void close_mcv(host_mcv* file) {
  if (file == nullptr) return;
  // Without this the current pointer would be left to freed memory. The file that was current
  // before is not brought back.
  if (current_mcv == file) current_mcv = nullptr;
  delete file;
}

// Answers 0 for NO, for an option the file does not set and when no file is current; the caller
// cannot tell these apart.
extern "C" int16_t yes_no_option(int16_t number) {
  if (current_mcv == nullptr) return 0;
  auto it = current_mcv->options.find(number);
  return it != current_mcv->options.end() && it->second ? 1 : 0;
}
