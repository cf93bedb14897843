// The host's handling of a channel's caller: log-on with the password check,
// input lines to _PACCIT, and _SHOCHL, which shows a channel's status on the
// host's console. The typed password lives only in one local buffer for the
// length of the check and is wiped right after it; accounts keep a salted
// hash. Everything runs on the host's one thread.
#include <sodium.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "emulator/control.h"
#include "emulator/serial_control.h"
#include "host/majorbbs.h"

namespace {

constexpr size_t input_capacity = 256;  // the host's input_text
constexpr size_t password_capacity = 128;
constexpr int16_t class_vacant = 0, class_logging_on = 1, class_on_line = 2;
constexpr int16_t substate_user_id = 1, substate_password = 2;
constexpr int16_t state_log_on = 0, state_main_menu = 1;

std::map<std::string, std::string> password_hashes;  // user-ID -> crypto_pwhash_str
// Both records keep the most recent entries only.
constexpr size_t records_kept = 4096;
std::vector<emu::shown_channel> shown;
std::vector<emu::processed_line> processed;

template <typename T>
void keep_recent(std::vector<T>& record) {
  if (record.size() >= records_kept)
    record.erase(record.begin(), record.begin() + records_kept / 2);
}
std::function<void()> paccit_inner;
int16_t paccit_result = -1;

// The host calls its hooked routines through their entries, never inlined.
void (*volatile paccit_entry)() = _PACCIT;
void (*volatile shochl_entry)(int16_t, int16_t, char, int16_t) = _SHOCHL;

bool valid_user(int16_t user_number) { return user_number >= 0 && user_number < channel_count; }

// The account record of a user number: the host keeps one per channel, and
// each begins with the user-ID that user_id_of() gives.
account_record* account_of(int16_t user_number) {
  return reinterpret_cast<account_record*>(const_cast<char*>(user_id_of(user_number)));
}

void serve(int16_t user_number) {
  current_user = user_number;
  current_user_record = &user_table[user_number];
  current_account = account_of(user_number);
}

void set_input(const char* text) {
  copy_text(input_text, text, input_capacity);
  input_length = static_cast<int16_t>(std::strlen(input_text));
}

void show_channel(int16_t user_number, char flag) {
  serve(user_number);
  const user_record& u = user_table[user_number];
  shochl_entry(user_number, u.class_word, flag, channel_colour(u.colour_word, 0));
}

bool password_matches(const char* user_id, const char* password) {
  const auto found = password_hashes.find(user_id);
  if (found == password_hashes.end()) return false;
  return crypto_pwhash_str_verify(found->second.c_str(), password, std::strlen(password)) == 0;
}

// The password never enters the input text: only the marker does.
void check_password(int16_t user_number, const char* line) {
  char password[password_capacity];
  copy_text(password, line, sizeof password);
  const bool accepted = password_matches(current_account->user_id, password);
  sodium_memzero(password, sizeof password);
  status_word = emu::status_input_ready;
  set_input(accepted ? "<password>" : "<invalid password>");
  show_channel(user_number, 'P');
  set_input("");
  if (!accepted) return;  // asked again
  user_record& u = user_table[user_number];
  u.class_word = class_on_line;
  u.state = state_main_menu;
  u.substate = 0;
  show_channel(user_number, '*');
}

// At the log-on prompt the line names the account to log on to.
void take_user_id(user_record& u) {
  if (password_hashes.count(input_text) == 0) return;
  copy_text(current_account->user_id, input_text, sizeof current_account->user_id);
  u.substate = substate_password;
}

}  // namespace

extern "C" __attribute__((noinline, visibility("default"))) void _PACCIT() {
  if (!valid_user(current_user)) return;
  keep_recent(processed);
  processed.push_back({current_user, input_text});
  user_record& u = user_table[current_user];
  if (u.class_word == class_logging_on && u.substate == substate_user_id) take_user_id(u);
  if (paccit_result >= 0) status_word = paccit_result;
  if (paccit_inner) paccit_inner();
}

extern "C" __attribute__((noinline, visibility("default"))) void _SHOCHL(int16_t a, int16_t b,
                                                                         char c, int16_t d) {
  keep_recent(shown);
  shown.push_back({a, b, c, d});
}

namespace emu {

bool add_account(const std::string& user_id, const char* password) {
  if (sodium_init() < 0 || password == nullptr) return false;
  const size_t length = std::strlen(password);
  if (user_id.empty() || user_id.size() >= sizeof(account_record::user_id) || length == 0 ||
      length >= password_capacity)
    return false;
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password, length, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return false;
  password_hashes[user_id] = hash;
  return true;
}

bool open_channel(int16_t user_number) {
  if (!valid_user(user_number) || user_table[user_number].class_word != class_vacant) return false;
  user_record& u = user_table[user_number];
  u.class_word = class_logging_on;
  u.state = state_log_on;
  u.substate = substate_user_id;
  account_of(user_number)->user_id[0] = '\0';
  show_channel(user_number, 'L');
  return true;
}

void free_channel(int16_t user_number) {
  if (!valid_user(user_number)) return;
  user_record& u = user_table[user_number];
  u.class_word = class_vacant;
  u.state = state_log_on;
  u.substate = 0;
  account_of(user_number)->user_id[0] = '\0';
  show_channel(user_number, ' ');
}

void deliver_input(int16_t user_number, const char* line) {
  if (!valid_user(user_number) || line == nullptr) return;
  serve(user_number);
  const user_record& u = user_table[user_number];
  if (u.class_word == class_logging_on && u.substate == substate_password) {
    check_password(user_number, line);
    return;
  }
  set_input(line);
  status_word = status_input_ready;
  paccit_entry();
}

bool type_password(int16_t user_number, const char* password) {
  if (!valid_user(user_number) || password == nullptr) return false;
  const user_record& u = user_table[user_number];
  if (u.class_word != class_logging_on || u.substate != substate_password) return false;
  deliver_input(user_number, password);
  return u.class_word == class_on_line;
}

bool log_on(int16_t user_number, const std::string& user_id, const char* password) {
  if (!valid_user(user_number)) return false;
  if (user_table[user_number].class_word == class_vacant) open_channel(user_number);
  deliver_input(user_number, user_id.c_str());
  return type_password(user_number, password);
}

const std::vector<shown_channel>& shown_channels() { return shown; }
const std::vector<processed_line>& processed_lines() { return processed; }
void set_paccit_inner(std::function<void()> inner) { paccit_inner = std::move(inner); }
void set_paccit_result(int16_t result_status) { paccit_result = result_status; }

}  // namespace emu
