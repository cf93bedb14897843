// The host's accounts, as its log-on and sign-up use them: a salted hash of
// each password (libsodium's crypto_pwhash_str), in memory and, for callers'
// sign-ups, in the account file. Internal to MAJORBBS.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace accounts
