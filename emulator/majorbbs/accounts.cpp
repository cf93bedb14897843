// The host's accounts: user-ID -> crypto_pwhash_str hash, compared without
// case. Passwords are only ever handed through; nothing here keeps one.
#include "emulator/majorbbs/accounts.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "emulator/control.h"
#include "emulator/log_on_control.h"
#include "host/majorbbs.h"

namespace {

struct account {
  std::string user_id;  // as signed up
  std::string hash;
};
std::map<std::string, account> by_key;  // lower-case user-ID -> account
std::string account_file;               // "" while none is in use
std::string unknown_user_hash;          // verified against for unknown user-IDs
uint64_t hashes_done = 0;               // hashes made and checked so far
bool light_hashes_only = false;         // a test switch: every hash at the lowest cost

std::string key_of(const char* user_id) {
  std::string key(user_id);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

// libsodium's hashing leaves bytes of the password in the stack frames it
// used (BLAKE2b keeps its input in a buffer on the stack). Called right after
// a hash or a check, this frame lies where theirs lay, and wipes them.
__attribute__((noinline)) void wipe_used_stack() {
  unsigned char area[64 * 1024];
  sodium_memzero(area, sizeof area);
  __asm__ __volatile__("" : : "r"(area) : "memory");
}

// Accounts that outlive the process (the account file) are hashed at
// libsodium's interactive cost, about a tenth of a second of the host's one
// thread. Accounts kept in memory only (simulated callers' sign-ups, accounts
// a test adds) guard nothing once the host stops: they are still salted
// Argon2id, at the lowest cost, so that many simulated log-ons never stall
// the host's loop for the callers on line.
bool make_hash(const char* password, char (&hash)[crypto_pwhash_STRBYTES], bool kept_on_disk) {
  if (sodium_init() < 0) return false;
  ++hashes_done;
  const bool light = light_hashes_only || !kept_on_disk;
  const bool made =
      crypto_pwhash_str(hash, password, std::strlen(password),
                        light ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        light ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE) ==
      0;
  wipe_used_stack();
  return made;
}

// One Argon2id check, counted where it is made.
bool matches_hash(const std::string& hash, const char* password, size_t length) {
  ++hashes_done;
  const bool matches = crypto_pwhash_str_verify(hash.c_str(), password, length) == 0;
  wipe_used_stack();
  return matches;
}

bool append_to_file(const std::string& user_id, const std::string& hash) {
  if (account_file.empty()) return true;
  const int fd = ::open(account_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string line = user_id + ":" + hash + "\n";
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  return ::close(fd) == 0 && written;
}

// Why a hash from the account file is refused, or "" when it is taken: a
// hash at a cost above the host's own would hold the host's loop on every
// log-on try (a hand-edited m=1048576,t=4 took 2.8 s a wrong password).
std::string refusal_of(const std::string& hash) {
  if (hash.rfind("$argon2", 0) != 0 || hash.size() >= crypto_pwhash_STRBYTES)
    return "not \"user-ID:hash\"";
  unsigned version = 0, memory_kib = 0, passes = 0, lanes = 0;
  char dollar = 0;
  const size_t parameters = hash.find('$', 1);
  if (parameters == std::string::npos ||
      std::sscanf(hash.c_str() + parameters, "$v=%u$m=%u,t=%u,p=%u%c", &version, &memory_kib,
                  &passes, &lanes, &dollar) != 5 ||
      dollar != '$')
    return "not \"user-ID:hash\"";
  const unsigned long long own_kib = crypto_pwhash_MEMLIMIT_INTERACTIVE / 1024;
  const unsigned long long own_passes = crypto_pwhash_OPSLIMIT_INTERACTIVE;
  if (memory_kib > own_kib || 1ULL * memory_kib * passes > own_kib * own_passes)
    return "the hash costs more than the host's own (m=" + std::to_string(memory_kib) +
           ",t=" + std::to_string(passes) + ", at most m=" + std::to_string(own_kib) +
           ",t=" + std::to_string(own_passes) + ")";
  return "";
}

}  // namespace

namespace accounts {

bool valid_user_id(const char* user_id) {
  const size_t length = std::strlen(user_id);
  if (length == 0 || length > user_id_limit) return false;
  bool letter_or_digit = false;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(user_id[i]);
    if (std::isalnum(c) && c < 128) {
      letter_or_digit = true;
    } else if (c != ' ') {
      return false;
    }
  }
  return letter_or_digit && user_id[0] != ' ' && user_id[length - 1] != ' ';
}

bool exists(const char* user_id) { return by_key.count(key_of(user_id)) != 0; }

bool verify(const char* user_id, const char* password, char* canonical, size_t size) {
  if (sodium_init() < 0) return false;
  // Refused before the look-up: a refusal that came faster for a known
  // user-ID than for an unknown one would tell which user-IDs exist.
  const size_t length = std::strlen(password);
  if (length == 0 || length > password_limit) return false;
  const auto found = by_key.find(key_of(user_id));
  if (found == by_key.end()) {
    // The same work as a real check, so that timing tells nothing.
    if (unknown_user_hash.empty()) {
      char hash[crypto_pwhash_STRBYTES];
      if (make_hash("no such account", hash, true)) unknown_user_hash = hash;
    }
    // Its answer is no in any case; only the work counts.
    if (!unknown_user_hash.empty()) matches_hash(unknown_user_hash, password, length);
    return false;
  }
  if (!matches_hash(found->second.hash, password, length)) return false;
  copy_text(canonical, found->second.user_id.c_str(), size);
  return true;
}

bool create(const char* user_id, const char* password, bool persist) {
  if (password == nullptr || !valid_user_id(user_id)) return false;
  const size_t length = std::strlen(password);
  if (length == 0 || length > password_limit) return false;
  const std::string key = key_of(user_id);
  if (persist && by_key.count(key) != 0) return false;
  char hash[crypto_pwhash_STRBYTES];
  if (!make_hash(password, hash, persist)) return false;
  if (persist && !append_to_file(user_id, hash)) return false;
  by_key[key] = {user_id, hash};
  return true;
}

}  // namespace accounts

namespace emu {

bool add_account(const std::string& user_id, const char* password) {
  return accounts::create(user_id.c_str(), password, false);
}

bool use_account_file(const std::string& name, std::string* error) {
  account_file = name;
  std::string text, why;
  switch (emu::read_regular_file(name, &text, &why)) {
    case emu::read_result::missing:
      return true;  // created on the first sign-up
    case emu::read_result::refused:
      if (error != nullptr) *error = name + ": " + why + "; no accounts are loaded";
      return false;
    case emu::read_result::read:
      break;
  }
  std::istringstream in(text);
  std::string line, errors;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t colon = line.find(':');
    const std::string user_id = colon == std::string::npos ? "" : line.substr(0, colon);
    const std::string hash = colon == std::string::npos ? "" : line.substr(colon + 1);
    const std::string refusal =
        accounts::valid_user_id(user_id.c_str()) ? refusal_of(hash) : "not \"user-ID:hash\"";
    if (!refusal.empty()) {
      errors += (errors.empty() ? "" : "\n") + name + " line " + std::to_string(number) + ": " +
                refusal + "; that account is left out";
      continue;
    }
    by_key[key_of(user_id.c_str())] = {user_id, hash};
  }
  if (!errors.empty() && error != nullptr) *error = errors;
  return errors.empty();
}

bool account_exists(const std::string& user_id) { return accounts::exists(user_id.c_str()); }

void forget_accounts() {
  by_key.clear();
  account_file.clear();
}

uint64_t password_hashes() { return hashes_done; }

void use_light_password_hashes(bool on) {
  light_hashes_only = on;
  unknown_user_hash.clear();
}

}  // namespace emu
