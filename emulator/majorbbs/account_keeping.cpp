// The sysop's changes of accounts: each rewrites the account file whole and
// in one step (a temporary file renamed over it), keeping every other line
// as it was, and only then changes the account in memory. A failed rewrite
// leaves the file and the accounts as they were.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "emulator/account_control.h"
#include "emulator/control.h"
#include "emulator/majorbbs/accounts.h"
#include "emulator/majorbbs/users.h"
#include "host/majorbbs.h"

namespace {

using emu::account_change;

struct change_words {
  account_change change;
  const char* audited;  // the audit entry's summary
  const char* done;     // after the user-ID in the answer
};
constexpr change_words words[] = {
    {account_change::lock, "Account locked", " is locked."},
    {account_change::unlock, "Account unlocked", " is unlocked."},
    {account_change::remove, "Account deleted", " is deleted."},
    {account_change::reset, "Password reset", " has a new password."},
};

const change_words* words_of(account_change change) {
  for (const change_words& w : words)
    if (w.change == change) return &w;
  return nullptr;
}

// The user-ID a line of the account file is for, "" for a comment.
std::string user_id_of_line(const std::string& line) {
  if (line.empty() || line[0] == '#') return "";
  return line.substr(0, line.find(':'));
}

// The file's text with the first line of the user-ID replaced by
// `replacement` and any later one dropped (a later one would stand for the
// account at the next start once the first is gone); with no replacement,
// every line of it dropped. Every other line as it was, each with its line
// end. `found` says whether the user-ID had a line.
std::string edited(const std::string& text, const std::string& user_id,
                   const std::string* replacement, bool* found) {
  std::istringstream in(text);
  std::string out;
  *found = false;
  for (std::string line; std::getline(in, line);) {
    if (strcasecmp(user_id_of_line(line).c_str(), user_id.c_str()) != 0) {
      out += line + "\n";
      continue;
    }
    if (!*found && replacement != nullptr) out += *replacement + "\n";
    *found = true;
  }
  return out;
}

// The account file's text replaced by `text`, mode 0600 whatever it was.
bool replace_account_file(const std::string& name, const std::string& text, std::string* why) {
  emu::replace_failure failure;
  if (emu::replace_file(name, name + ".new", text, 0600, &failure)) return true;
  *why = name + ": cannot be rewritten (" + std::strerror(failure.error) + ")";
  return false;
}

// Rewrites the account file with the account changed (`changed`) or gone
// (nullptr). An account that has no line in it (kept in memory only) leaves
// the file as it is.
bool rewrite_account_file(const std::string& user_id, const accounts::stored* changed,
                          std::string* why) {
  const std::string& name = accounts::file_name();
  if (name.empty()) return true;
  std::string text;
  if (!emu::read_file_if_any(name, &text, why)) return false;
  const std::string replacement = changed != nullptr ? accounts::line_of(*changed) : "";
  bool found = false;
  const std::string after = edited(text, user_id, changed ? &replacement : nullptr, &found);
  return !found || replace_account_file(name, after, why);
}

// Makes `changed` the account as the change leaves it; why the change
// cannot be made, "" when it can.
std::string prepare_change(account_change change, const std::string& hash,
                           accounts::stored* changed) {
  switch (change) {
    case account_change::lock:
      changed->locked = true;
      return "";
    case account_change::unlock:
      changed->locked = false;
      return "";
    case account_change::reset:
      changed->hash = hash;
      if (const std::string why = accounts::refusal_of_hash(hash); !why.empty())
        return "the new password's hash is refused: " + why;
      return "";
    case account_change::remove:
      if (const int16_t on_line = users::on_line_as(changed->user_id.c_str()); on_line >= 0) {
        char channel[8];
        std::snprintf(channel, sizeof channel, "%02X",
                      static_cast<unsigned>(channel_words[on_line]));
        return changed->user_id + " is on line on channel " + channel +
               ": hang the caller up first";
      }
      return "";
  }
  return "an unknown change";
}

}  // namespace

namespace emu {

bool change_account(account_change change, const std::string& user_id, const std::string& hash,
                    std::string* answer) {
  const change_words* w = words_of(change);
  accounts::stored* account = accounts::find(user_id.c_str());
  if (w == nullptr || account == nullptr) {
    *answer = w == nullptr ? "an unknown change" : "there is no account " + quoted(user_id);
    return false;
  }
  accounts::stored changed = *account;
  if (std::string why = prepare_change(change, hash, &changed); !why.empty()) {
    *answer = why;
    return false;
  }
  const bool removed = change == account_change::remove;
  if (!rewrite_account_file(changed.user_id, removed ? nullptr : &changed, answer)) {
    *answer += "; " + changed.user_id + " is as it was";
    return false;
  }
  if (removed)
    accounts::remove(changed.user_id.c_str());
  else
    *account = changed;
  audit(w->audited, changed.user_id.c_str());
  *answer = changed.user_id + w->done;
  return true;
}

std::vector<listed_account> listed_accounts() {
  std::vector<listed_account> listed;
  for (const accounts::stored& account : accounts::every_account())
    listed.push_back({account.user_id, account.locked});
  return listed;
}

}  // namespace emu
