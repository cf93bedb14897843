// The host's accounts, as its log-on and sign-up use them: a salted hash of
// each password (libsodium's crypto_pwhash_str), in memory and, for callers'
// sign-ups, in the account file. Internal to MAJORBBS.
#pragma once

#include <cstddef>

namespace accounts {

// The longest password the host takes, without its terminator.
inline constexpr size_t password_limit = 127;
// User-IDs: letters, digits and blanks, at most 29 characters.
inline constexpr size_t user_id_limit = 29;

// Whether `password` is the password of the account `user_id` (any case).
// The account's own spelling of the user-ID goes to `canonical` (size bytes).
// An unknown user-ID takes as long as a wrong password.
bool verify(const char* user_id, const char* password, char* canonical, size_t size);
bool exists(const char* user_id);
// Whether the text is a user-ID a caller may sign up with (not yet checked
// for being taken).
bool valid_user_id(const char* user_id);
// Adds the account; with `persist` also appends it to the account file.
// False when the user-ID is taken or invalid, or hashing or writing failed.
bool create(const char* user_id, const char* password, bool persist);

}  // namespace accounts
