// The host's handling of a channel's caller: log-on with the password check,
// sign-up, input lines to _PACCIT, and _SHOCHL, which shows a channel's status
// on the host's console. A typed password is handed to a password worker
// (password_work.h), whose job holds the only copy until it is hashed; only
// the verdict comes back. Accounts keep a salted hash. Everything else runs on
// the host's loop thread.
//
// The password markers: only the log-on's password check puts "<password>"
// or "<invalid password>" into the input text and calls _SHOCHL with it.
// Every other _SHOCHL call is made with the input text blank (and put back
// afterwards), so a caller who types a marker anywhere, even at a substate 2
// of some module, is shown as an input line and never as a password event.
// "<password>" stands only for a log-on that happens: a right password for
// an account on line elsewhere is refused, and marked "<invalid password>".
#include <sodium.h>
#include <strings.h>

#include <cstring>
#include <string>
#include <utility>

#include "emulator/caller_audit.h"
#include "emulator/control.h"
#include "emulator/log_on_control.h"
#include "emulator/majorbbs/accounts.h"
#include "emulator/majorbbs/chat.h"
#include "emulator/majorbbs/password_work.h"
#include "emulator/majorbbs/sessions.h"
#include "emulator/majorbbs/users.h"
#include "emulator/serial_control.h"
#include "emulator/session_control.h"
#include "host/majorbbs.h"

namespace {

using emu::valid_user;

constexpr size_t input_capacity = 256;  // the host's input_text
constexpr int password_tries = 3;
using emu::max_channels;
using users::account_of;

// Per channel: when the log-on's time is up (0: not logging on), wrong
// passwords so far, and during sign-up the user-ID chosen and a keyed digest
// of the first password (so the second can be compared without keeping the
// first).
struct log_on_state {
  int64_t deadline_ms;
  int wrong_passwords;
  char new_user_id[accounts::user_id_limit + 1];
  unsigned char first_password[crypto_generichash_BYTES];
};
log_on_state log_ons[max_channels];
int64_t log_on_limit_ms = int64_t{emu::default_log_on_seconds} * 1000;
// The earliest log-on deadline the clock will wake the host for (0: none).
// Deadlines mostly come in the order they are set, so one wake at a time
// serves them all; a deadline dropped meanwhile makes its wake find nothing
// due, and a wake overtaken by an earlier one does nothing.
int64_t deadline_watched = 0;
unsigned char digest_key[crypto_generichash_KEYBYTES];
bool digest_key_made = false;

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

// Whether the channel's next line is the log-on's password, or one of the
// sign-up's two password lines.
bool at_log_on_password(const user_record& u) {
  return u.class_word == class_logging_on && u.substate == substate_password;
}

bool at_sign_up_password(const user_record& u) {
  return u.class_word == class_signing_up &&
         (u.substate == substate_new_password || u.substate == substate_repeat_password);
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

void call_shochl(int16_t user_number, char flag) {
  serve(user_number);
  const user_record& u = user_table[user_number];
  shochl_entry(user_number, u.class_word, flag, channel_colour(u.colour_word, 0));
}

// Shows the channel with the input text blank: no marker but the password
// check's can stand there while _SHOCHL runs.
void show_channel(int16_t user_number, char flag) {
  char saved[input_capacity];
  const int16_t saved_user = current_user, saved_length = input_length;
  std::memcpy(saved, input_text, input_capacity);
  set_input("");
  call_shochl(user_number, flag);
  std::memcpy(input_text, saved, input_capacity);
  input_length = saved_length;
  explicit_bzero(saved, sizeof saved);
  if (valid_user(saved_user)) serve(saved_user);
}

void prompt(int16_t user_number, const char* text) { emu::send_text(user_number, text); }

void prompt_user_id(int16_t user_number) { prompt(user_number, "User-ID (or NEW): "); }

// A password prompt: the caller's typing is not shown, and the serial
// library takes the lines that follow as typed, until secret_taken().
void ask_secret(int16_t user_number, const char* text) {
  sessions::set_echo(user_number, false);
  sessions::expect_password(user_number, true);
  prompt(user_number, text);
}

void secret_taken(int16_t user_number) {
  sessions::set_echo(user_number, true);
  sessions::expect_password(user_number, false);
}

void ask_password(int16_t user_number) { ask_secret(user_number, "Password: "); }

// The channel's next lines wait while a worker has its password.
void verdict_back(int16_t user_number) { sessions::await_verdict(user_number, false); }

bool give_up_verdict(int16_t user_number) {
  const bool given_up = password_work::give_up(user_number);
  verdict_back(user_number);
  return given_up;
}

void now_on_line(int16_t user_number) {
  user_record& u = user_table[user_number];
  u.class_word = class_on_line;
  u.state = emu::state_main_menu;
  u.substate = 0;
  log_ons[user_number].wrong_passwords = 0;
  log_ons[user_number].deadline_ms = 0;
  show_channel(user_number, '*');
  emu::send_format(user_number, "\r\nWelcome, %s!\r\n", account_of(user_number)->user_id);
  emu::to_main_menu(user_number);
}

// Shows the log-on's password marker: "<password>" for a log-on that
// happens, "<invalid password>" for one refused. The password itself never
// entered the input text.
void show_password_marker(int16_t user_number, bool logged_on) {
  status_word = status_input_ready;
  set_input(logged_on ? "<password>" : "<invalid password>");
  call_shochl(user_number, 'P');
  set_input("");
}

// A right password for an account on line elsewhere: not a wrong password,
// and no log-on. The channel is again a caller logging on, who may try
// another account; what they type next is theirs, not that account's.
void refuse_second_log_on(int16_t user_number, const char* canonical, int16_t other) {
  show_password_marker(user_number, false);
  emu::send_format(user_number, "\r\n%s is already on line on channel %02X.\r\n", canonical,
                   static_cast<unsigned>(channel_words[other]));
  secret_taken(user_number);
  current_account->user_id[0] = '\0';
  user_table[user_number].substate = substate_user_id;
  prompt_user_id(user_number);
}

// A right password for a locked account: no log-on, and a try used up as
// a wrong password uses one. Its check cost what a wrong password's does,
// and a wrong password for it reads as for any account, so only a caller
// who knows the password learns of the lock.
void refuse_locked_log_on(int16_t user_number, const char* canonical) {
  show_password_marker(user_number, false);
  emu::send_text(user_number, "\r\nThis account is locked.\r\n");
  emu::audit_caller(user_number, "Locked account refused", canonical);
  secret_taken(user_number);
  current_account->user_id[0] = '\0';
  if (++log_ons[user_number].wrong_passwords >= password_tries) {
    emu::send_text(user_number, "Goodbye!\r\n");
    emu::end_call(user_number);
    return;
  }
  user_table[user_number].substate = substate_user_id;
  prompt_user_id(user_number);
}

// The verdict of a log-on's password check, back from its worker: the
// marker, and the caller on line or asked again.
void password_checked(int16_t user_number, bool accepted, const char* canonical) {
  verdict_back(user_number);
  serve(user_number);
  if (accepted && accounts::locked(canonical)) {
    refuse_locked_log_on(user_number, canonical);
    return;
  }
  const int16_t other = accepted ? users::on_line_as(canonical, user_number) : -1;
  if (other >= 0) {
    refuse_second_log_on(user_number, canonical, other);
    return;
  }
  if (accepted) copy_text(current_account->user_id, canonical, sizeof current_account->user_id);
  show_password_marker(user_number, accepted);
  emu::send_text(user_number, "\r\n");
  if (accepted) {
    secret_taken(user_number);
    now_on_line(user_number);
    emu::audit_caller(user_number, "Caller logged on");
    return;
  }
  // What was typed as a user-ID is named only when it is an account's:
  // anything else may be a password typed at the wrong prompt.
  const char* tried = current_account->user_id;
  const char* account = accounts::exists(tried) ? tried : "unknown user-ID";
  emu::audit_caller(user_number, "Wrong password", account);
  if (++log_ons[user_number].wrong_passwords >= password_tries) {
    emu::audit_caller(user_number, "Caller locked out", account,
                      " after " + std::to_string(password_tries) + " wrong passwords");
    emu::send_text(user_number, "Too many wrong passwords. Goodbye!\r\n");
    emu::end_call(user_number);
    return;
  }
  emu::send_text(user_number, "Invalid password.\r\n");
  ask_password(user_number);
}

// A worker checks the password; the channel's next lines wait for the
// verdict. An empty or overlong password is refused at once.
void check_password(int16_t user_number, const char* line) {
  char user_id[sizeof(account_record::user_id)];
  copy_text(user_id, current_account->user_id, sizeof user_id);
  sessions::await_verdict(user_number, true);
  if (!accounts::verify_later(user_number, user_id, line, password_checked))
    password_checked(user_number, false, nullptr);
}

void end_overdue_log_ons();

// Asks the clock to wake the host at `due_ms`, unless it does so earlier.
void watch_deadline(int64_t due_ms) {
  if (deadline_watched != 0 && deadline_watched <= due_ms) return;
  deadline_watched = due_ms;
  emu::at_clock(due_ms, [due_ms] {
    if (due_ms == deadline_watched) end_overdue_log_ons();
  });
}

// Ends the calls of callers still logging on or signing up past their time,
// and watches for the next deadline. Only a deadline wakes this: a turn
// costs the idle channels nothing.
void end_overdue_log_ons() {
  deadline_watched = 0;
  int64_t next = 0;
  const int16_t count = emu::channels_served();
  for (int16_t user = 0; user < count; ++user) {
    log_on_state& s = log_ons[user];
    if (s.deadline_ms == 0) continue;
    if (emu::clock_ms() < s.deadline_ms) {
      if (next == 0 || s.deadline_ms < next) next = s.deadline_ms;
      continue;
    }
    s.deadline_ms = 0;
    const int16_t class_word = user_table[user].class_word;
    if (class_word != class_logging_on && class_word != class_signing_up) continue;
    emu::send_text(user, "\r\nTime is up for logging on. Goodbye!\r\n");
    emu::end_call(user);
  }
  if (next != 0) watch_deadline(next);
}

void start_sign_up(int16_t user_number) {
  user_record& u = user_table[user_number];
  u.class_word = class_signing_up;
  u.substate = substate_new_id;
  show_channel(user_number, 'N');
  prompt(user_number,
         "\r\nNew account. Choose a user-ID (letters, digits and blanks, at most 29): ");
}

// At the log-on prompt the line names the account to log on to, or NEW. An
// unknown user-ID is asked for a password all the same.
void take_user_id(int16_t user_number, user_record& u) {
  if (input_text[0] == '\0') {
    prompt_user_id(user_number);
    return;
  }
  if (strcasecmp(input_text, "NEW") == 0) {
    start_sign_up(user_number);
    return;
  }
  copy_text(current_account->user_id, input_text, sizeof current_account->user_id);
  u.substate = substate_password;
  ask_password(user_number);
}

void take_new_user_id(int16_t user_number, user_record& u) {
  char user_id[accounts::user_id_limit + 2];
  copy_text(user_id, input_text, sizeof user_id);
  const char* refusal = nullptr;
  if (!accounts::valid_user_id(user_id) || std::strlen(input_text) > accounts::user_id_limit)
    refusal = "A user-ID has 1 to 29 letters, digits and blanks.";
  else if (accounts::exists(user_id) || strcasecmp(user_id, "NEW") == 0)
    refusal = "That user-ID is taken.";
  if (refusal != nullptr) {
    emu::send_format(user_number, "%s\r\nChoose a user-ID: ", refusal);
    return;
  }
  copy_text(log_ons[user_number].new_user_id, user_id, sizeof log_ons[user_number].new_user_id);
  u.substate = substate_new_password;
  ask_secret(user_number, "Choose a password (4 to 127 characters): ");
}

// A sign-up's account is made (its hash back from a worker) or not.
void account_made(int16_t user_number, bool made) {
  verdict_back(user_number);
  serve(user_number);
  secret_taken(user_number);
  if (!made) {
    user_table[user_number].substate = substate_new_id;
    prompt(user_number, "That account could not be made.\r\nChoose a user-ID: ");
    return;
  }
  copy_text(account_of(user_number)->user_id, log_ons[user_number].new_user_id,
            sizeof(account_record::user_id));
  now_on_line(user_number);
  emu::audit_caller(user_number, "Caller signed up");
}

void password_digest(const char* password, unsigned char (&digest)[crypto_generichash_BYTES]) {
  if (!digest_key_made && sodium_init() >= 0) {
    randombytes_buf(digest_key, sizeof digest_key);
    digest_key_made = true;
  }
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(password),
                     std::strlen(password), digest_key, sizeof digest_key);
}

// The sign-up's password lines never reach _PACCIT, the input text or the
// console.
void take_new_password(int16_t user_number, const char* line) {
  log_on_state& s = log_ons[user_number];
  user_record& u = user_table[user_number];
  const size_t length = std::strlen(line);
  emu::send_text(user_number, "\r\n");
  if (u.substate == substate_new_password) {
    if (length < 4 || length > accounts::password_limit) {
      prompt(user_number, "A password has 4 to 127 characters.\r\nChoose a password: ");
      return;
    }
    password_digest(line, s.first_password);
    u.substate = substate_repeat_password;
    prompt(user_number, "Type it again: ");
    return;
  }
  unsigned char again[crypto_generichash_BYTES];
  password_digest(line, again);
  const bool same = sodium_memcmp(again, s.first_password, sizeof again) == 0;
  sodium_memzero(again, sizeof again);
  sodium_memzero(s.first_password, sizeof s.first_password);
  if (!same) {
    u.substate = substate_new_password;
    prompt(user_number, "The two differ.\r\nChoose a password: ");
    return;
  }
  sessions::await_verdict(user_number, true);
  if (!accounts::create_later(user_number, s.new_user_id, line, !sessions::simulated(user_number),
                              account_made))
    account_made(user_number, false);
}

}  // namespace

// A line of a caller. The module hooks this routine's entry, so it has seen
// the line before the body runs; only then does a line of a caller the sysop
// chats with go to the chat instead of their module.
extern "C" __attribute__((noinline, visibility("default"))) void _PACCIT() {
  if (!valid_user(current_user)) return;
  keep_recent(processed);
  processed.push_back({current_user, input_text});
  const int16_t user_number = current_user;
  user_record& u = user_table[user_number];
  if (u.class_word == class_logging_on && u.substate == substate_user_id)
    take_user_id(user_number, u);
  else if (u.class_word == class_signing_up && u.substate == substate_new_id)
    take_new_user_id(user_number, u);
  else if (u.class_word == class_on_line && !chat::take_line(user_number, input_text))
    sessions::input(user_number, input_text);
  if (valid_user(user_number)) serve(user_number);
  if (paccit_result >= 0) status_word = paccit_result;
  if (paccit_inner) paccit_inner();
}

extern "C" __attribute__((noinline, visibility("default"))) void _SHOCHL(int16_t a, int16_t b,
                                                                         char c, int16_t d) {
  keep_recent(shown);
  shown.push_back({a, b, c, d});
}

namespace emu {

bool open_channel(int16_t user_number) {
  if (!valid_user(user_number) || user_table[user_number].class_word != class_vacant) return false;
  user_record& u = user_table[user_number];
  u.class_word = class_logging_on;
  u.state = state_log_on;
  u.substate = substate_user_id;
  account_of(user_number)->user_id[0] = '\0';
  sodium_memzero(&log_ons[user_number], sizeof log_ons[user_number]);
  if (log_on_limit_ms > 0) {
    log_ons[user_number].deadline_ms = clock_ms() + log_on_limit_ms;
    watch_deadline(log_ons[user_number].deadline_ms);
  }
  *users::call_time_of(user_number) = {clock_ms(), clock_ms()};
  show_channel(user_number, 'L');
  send_text(user_number, "\r\nWelcome to the Vantor BBS.\r\n");
  prompt_user_id(user_number);
  return true;
}

void free_channel(int16_t user_number) {
  if (!valid_user(user_number)) return;
  chat::call_ended(user_number);
  user_record& u = user_table[user_number];
  if (u.class_word == class_on_line) sessions::ended(user_number);
  u.class_word = class_vacant;
  u.state = state_log_on;
  u.substate = 0;
  account_of(user_number)->user_id[0] = '\0';
  sodium_memzero(&log_ons[user_number], sizeof log_ons[user_number]);
  give_up_verdict(user_number);  // no verdict crosses into another call
  sessions::expect_password(user_number, false);
  show_channel(user_number, ' ');
}

void deliver_input(int16_t user_number, const char* line) {
  if (!valid_user(user_number) || line == nullptr) return;
  serve(user_number);
  users::call_time_of(user_number)->last_input_ms = clock_ms();
  const user_record& u = user_table[user_number];
  if (at_log_on_password(u)) {
    check_password(user_number, line);
    return;
  }
  if (at_sign_up_password(u)) {
    take_new_password(user_number, line);
    return;
  }
  set_input(line);
  status_word = status_input_ready;
  paccit_entry();
}

bool awaiting_password(int16_t user_number) {
  if (!valid_user(user_number)) return false;
  const user_record& u = user_table[user_number];
  return at_log_on_password(u) || at_sign_up_password(u);
}

bool type_password(int16_t user_number, const char* password) {
  if (!valid_user(user_number) || password == nullptr) return false;
  const user_record& u = user_table[user_number];
  if (!at_log_on_password(u)) return false;
  deliver_input(user_number, password);
  password_work::finish_all();
  return u.class_word == class_on_line;
}

bool log_on(int16_t user_number, const std::string& user_id, const char* password) {
  if (!valid_user(user_number)) return false;
  if (user_table[user_number].class_word == class_vacant) open_channel(user_number);
  deliver_input(user_number, user_id.c_str());
  return type_password(user_number, password);
}

bool password_work_pending(int16_t user_number) { return password_work::pending(user_number); }
bool give_up_password_work(int16_t user_number) { return give_up_verdict(user_number); }
void finish_password_work() { password_work::finish_all(); }
void wait_for_password_work() { password_work::wait_unless_held(); }
void hold_password_work(bool on) { password_work::hold(on); }
bool start_password_worker() { return password_work::start(); }
pid_t password_worker_pid() { return password_work::worker_process(); }

void set_log_on_limit(int seconds) { log_on_limit_ms = seconds > 0 ? int64_t{seconds} * 1000 : 0; }

const std::vector<shown_channel>& shown_channels() { return shown; }
const std::vector<processed_line>& processed_lines() { return processed; }
void set_paccit_inner(std::function<void()> inner) { paccit_inner = std::move(inner); }
void set_paccit_result(int16_t result_status) { paccit_result = result_status; }

}  // namespace emu
