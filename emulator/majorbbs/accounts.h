// The host's accounts, as its log-on and sign-up use them: a salted hash of
// each password (libsodium's crypto_pwhash_str), in memory and, for callers'
// sign-ups, in the account file. Internal to MAJORBBS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace accounts {

// The longest password the host takes, without its terminator.
inline constexpr size_t password_limit = 127;
// User-IDs: letters, digits and blanks, at most 29 characters.
inline constexpr size_t user_id_limit = 29;

// What the loop learns when a check handed to a worker is back: whether the
// password was right and, if so, the account's own spelling of the user-ID.
using verdict_routine = void (*)(int16_t user_number, bool accepted, const char* canonical);
// Hands the check of `password` for the account `user_id` (any case) to a
// worker; `done` runs on the loop with the verdict, unless the channel's
// call ends first. An unknown user-ID takes the same work as a wrong
// password. False when nothing was handed on: an empty or overlong password
// is refused at once, whatever the user-ID.
bool verify_later(int16_t user_number, const char* user_id, const char* password,
                  verdict_routine done);
bool exists(const char* user_id);
// Whether the text is a user-ID a caller may sign up with (not yet checked
// for being taken).
bool valid_user_id(const char* user_id);
// Adds the account at once (accounts the host program or a test sets up, in
// memory only). False when the user-ID is invalid or hashing failed.
bool create(const char* user_id, const char* password);
// What the loop learns when a sign-up's hash is back: whether the account
// was made.
using made_routine = void (*)(int16_t user_number, bool made);
// Has a worker hash the password of a new account; when it is back the
// account is added (with `persist`, also appended to the account file) and
// `done` runs, unless the channel's call ended first. False when nothing was
// handed on: the user-ID is taken or invalid, or the password empty or
// overlong.
bool create_later(int16_t user_number, const char* user_id, const char* password, bool persist,
                  made_routine done);

// An account as the host keeps it. The account file holds one a line,
// "user-ID:hash", and ":locked" after the hash of a locked account.
struct stored {
  std::string user_id;  // as signed up
  std::string hash;
  bool locked = false;
};
// The account of `user_id` (any case), nullptr when there is none; valid
// until the accounts change.
stored* find(const char* user_id);
// Whether the account is locked: its right password logs nobody on.
bool locked(const char* user_id);
void remove(const char* user_id);
// Every account, by user-ID without case.
std::vector<stored> every_account();
// The account file in use, "" while none is.
const std::string& file_name();
// The account's line in the account file, without its line end.
std::string line_of(const stored& account);
// Why the host does not take a hash for the account file, "" when it does.
std::string refusal_of_hash(const std::string& hash);

}  // namespace accounts
