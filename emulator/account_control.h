// The sysop's keeping of the host's accounts (MAJORBBS.so), as `bbs-host
// accounts` and the console socket drive it: list, lock, unlock, delete and
// a new password. The same routines serve a running host (asked over its
// console socket) and the tool on a directory no host runs in, so both
// change the account file alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace emu {

enum class account_change : uint8_t { lock = 'L', unlock = 'U', remove = 'D', reset = 'R' };

// Changes the account of `user_id` (any case): the account file is
// rewritten first, whole (a temporary file beside it, mode 0600, flushed to
// disk and renamed over it), then the accounts in memory, so the next
// log-on sees the change. `hash` is the new password's hash (a reset only).
// The change is audited. True and what was done, or false and why, naming
// the user-ID or the file, with nothing changed: no such account, its
// caller is on line (a delete), a hash the host does not take, or a file
// that cannot be rewritten.
bool change_account(account_change change, const std::string& user_id, const std::string& hash,
                    std::string* answer);

struct listed_account {
  std::string user_id;
  bool locked;
};
// The accounts in memory, by user-ID without case.
std::vector<listed_account> listed_accounts();

// Hashes `password` as the host hashes the passwords it keeps in the account
// file (Argon2id at libsodium's interactive cost) and wipes the stack the
// hashing used. False when hashing fails or the password is empty or
// overlong.
bool hash_kept_password(const char* password, std::string* hash);

}  // namespace emu
