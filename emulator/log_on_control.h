// The host's side of the channels (MAJORBBS.so): how the serial library
// connects to it, the accounts and the log-on, and what _SHOCHL and _PACCIT
// saw, as the host program, its transports and the tests drive them. The
// module never includes this.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace emu {

// The serial library's services as the host calls them; the serial library
// connects them when it is loaded. Until then output goes nowhere.
struct serial_port {
  void (*send)(int16_t user_number, const char* bytes, size_t count);
  void (*set_echo)(int16_t user_number, bool on);
  void (*hang_up)(int16_t user_number);
  bool (*simulated)(int16_t user_number);
  // The host asks the caller for a password (on) or has its last one: the
  // lines in between are passwords, taken as the caller typed them.
  void (*expect_password)(int16_t user_number, bool on);
  // A password check (or a sign-up's hash) of the channel is with a worker
  // (on) until its verdict is back or given up (off): the channel's next
  // lines wait for it.
  void (*await_verdict)(int16_t user_number, bool on);
  // Whether the caller's terminal has shown that it reads UTF-8.
  bool (*reads_utf8)(int16_t user_number);
};
void connect_serial_port(const serial_port& port);

// Accounts keep only a salted hash of the password. False on an empty or
// overlong user-ID or password, or when hashing fails. Accounts added here
// live in memory only, and like simulated callers' sign-ups are hashed at
// Argon2id's lowest cost; accounts in the account file at the interactive
// cost.
bool add_account(const std::string& user_id, const char* password);
// Password hashes made or checked so far (sign-ups, log-ons, unknown
// user-IDs), counted when they are back from their worker. Each costs a
// worker up to a tenth of a second; the host's loop goes on meanwhile.
uint64_t password_hashes();
// Whether a password check or a sign-up's hash of the channel is with a
// worker: the channel's next lines wait for its verdict.
bool password_work_pending(int16_t user_number);
// The channel's caller is gone: its password work is given up (wiped, no
// verdict). False when there was none.
bool give_up_password_work(int16_t user_number);
// Turns the host's loop until every password check and hash handed to a
// worker is back (tests, and the program as it ends: it never waits for one
// while serving). Ends a hold.
void finish_password_work();
// The same, but returns at once while password work is held: what tests that
// turn the loop to wait for a caller call after every turn, since a worker
// takes as long as it takes, however few turns that is.
void wait_for_password_work();
// Test switch: while held, password work waits in its queue (in arrival
// order) and no worker starts it.
void hold_password_work(bool on);
// Starts the password worker process (bbs-password-worker, beside the host's
// programs), which hashes every password off the host's memory; the host
// calls it at start-up, and the first job starts it otherwise. False, with a
// host message, when it cannot run: log-ons then fail.
bool start_password_worker();
// The worker process's id, -1 while none runs (tests).
pid_t password_worker_pid();
// Test switch (the fuzz targets): every hash made from now on, the one an
// unknown user-ID is checked against included, at the lowest cost.
void use_light_password_hashes(bool on);
// The host's account file: "userid:hash" lines, read now (a missing file is
// no error) and appended to on every sign-up of a caller who is not
// simulated; created mode 0600. False and a message naming the file and line,
// one line each, for every line left out: one that cannot be read, or a hash
// costlier than the host's own (the other lines are still loaded).
bool use_account_file(const std::string& name, std::string* error);
// The account file's name in the working directory.
inline constexpr char account_file_name[] = "ACCOUNTS.DAT";
bool account_exists(const std::string& user_id);  // user-IDs compare without case
void forget_accounts();
// A caller connects: the channel logs on (class 1) and asks for a user-ID
// (substate 1). False when the user number is outside the channels or the
// channel is in use.
bool open_channel(int16_t user_number);
// The channel is vacant again (class 0) and shows so on the console.
void free_channel(int16_t user_number);
// A caller has this long on the host's clock from connecting to being on
// line (log-on or sign-up); then the host says so and ends the call, so that
// callers idling at the prompts cannot hold every channel. 0: no limit.
inline constexpr int default_log_on_seconds = 120;
void set_log_on_limit(int seconds);
// One input line of the channel's caller, as the host takes it: the current
// user, the user-table record, the account, the input text and length and the
// status word (3) are set, then _PACCIT is called through its entry. At
// substate 2 the line is the password: a worker checks it against the
// account; once the verdict is back on the loop, the input text becomes
// "<password>" or "<invalid password>" and _SHOCHL shows the channel; the
// line never reaches _PACCIT. The caller wipes `line` when this returns.
void deliver_input(int16_t user_number, const char* line);
// Whether the channel's next line is a password (log-on or sign-up): taking
// it costs a password hash.
bool awaiting_password(int16_t user_number);
// A password line at substate 2, and the loop turned until its verdict is
// back. True when it was accepted (the caller is then on line, class 2);
// false when wrong or not asked for.
bool type_password(int16_t user_number, const char* password);
// Opens the channel if vacant, sends the user-ID, then the password. True
// when the caller is on line afterwards.
bool log_on(int16_t user_number, const std::string& user_id, const char* password);

// What _SHOCHL showed, oldest first: its arguments are the user number, the
// channel's class word, a flag character ('L' logging on, 'P' password
// checked, '*' on line, ' ' vacant) and the colour attribute of the entry.
struct shown_channel {
  int16_t user_number;
  int16_t class_word;
  char flag;
  int16_t colour;
};
const std::vector<shown_channel>& shown_channels();
// The lines _PACCIT processed, oldest first.
struct processed_line {
  int16_t user_number;
  std::string text;
};
const std::vector<processed_line>& processed_lines();
// Test switches of _PACCIT: `inner` runs inside it (after the line was
// processed); a `result_status` of 0 or more is left in the status word.
void set_paccit_inner(std::function<void()> inner);
void set_paccit_result(int16_t result_status);

}  // namespace emu
