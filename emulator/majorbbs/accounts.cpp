// The host's accounts: user-ID -> crypto_pwhash_str hash, compared without
// case. Passwords are only ever handed through; nothing here keeps one.
#include "emulator/majorbbs/accounts.h"

#include <fcntl.h>
#include <sodium.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "emulator/console_control.h"
#include "emulator/control.h"
#include "emulator/log_on_control.h"
#include "emulator/majorbbs/password_work.h"
#include "emulator/majorbbs/used_stack.h"
#include "host/majorbbs.h"

namespace {

using account = accounts::stored;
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

constexpr const char* unknown_user_password = "no such account";

// Accounts that outlive the process (the account file) are hashed at
// libsodium's interactive cost, about a tenth of a second of a worker.
// Accounts kept in memory only (simulated callers' sign-ups, accounts a test
// adds) guard nothing once the host stops: they are still salted Argon2id,
// at the lowest cost, so that many simulated log-ons cost little.
password_work::request at_cost(bool kept_on_disk) {
  password_work::request r;
  const bool light = light_hashes_only || !kept_on_disk;
  r.opslimit = light ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE;
  r.memlimit = light ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE;
  return r;
}

// Per channel, what a job handed to a worker is for.
struct job_purpose {
  accounts::verdict_routine verdict;  // a log-on's check
  accounts::made_routine made;        // a sign-up's hash
  bool unknown_user;                  // checked against the unknown user's hash
  bool persist;
  std::string key, user_id;
};
job_purpose purposes[emu::max_channels];

void check_done(int16_t user_number, bool passed, const char* hash, int hashes) {
  hashes_done += static_cast<uint64_t>(hashes);
  job_purpose& p = purposes[user_number];
  if (p.unknown_user) {
    if (unknown_user_hash.empty() && hash[0] != '\0') unknown_user_hash = hash;
    p.verdict(user_number, false, nullptr);
    return;
  }
  // The account went meanwhile (the accounts were forgotten): no log-on.
  const auto found = by_key.find(p.key);
  const bool accepted = passed && found != by_key.end();
  p.verdict(user_number, accepted, accepted ? found->second.user_id.c_str() : nullptr);
}

// Whether the file's last byte ends a line (an empty file does too).
bool ends_with_line_end(int fd, off_t size) {
  char last = '\n';
  return size == 0 || (::pread(fd, &last, 1, size - 1) == 1 && last == '\n');
}

// Appends the account's line to the account file. A last line without its
// line end (a hand edit) gets one first, and a write cut short (a full disk)
// is taken back: either would join the next account's line to it, and that
// account would be gone at the next start.
bool append_to_file(const std::string& user_id, const std::string& hash) {
  if (account_file.empty()) return true;
  const int fd = emu::open_own_file(account_file.c_str(), O_RDWR | O_CREAT | O_APPEND);
  if (fd < 0) return false;
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return false;
  }
  const std::string line =
      (ends_with_line_end(fd, info.st_size) ? "" : "\n") + user_id + ":" + hash + "\n";
  const bool written = emu::write_all(fd, line.data(), line.size());
  if (!written && ::ftruncate(fd, info.st_size) != 0)
    emu::host_message(account_file + ": a sign-up's cut-short line could not be taken back: " +
                      std::strerror(errno));
  return ::close(fd) == 0 && written;
}

// Reads `name` and the decimal after it at `p` into a 32-bit value, as
// libsodium reads a hash's parameters; false for anything else, also past 32
// bits, where scanf's %u would wrap a huge cost to a small one.
bool read_parameter(const char*& p, const char* name, uint32_t* value) {
  const size_t length = std::strlen(name);
  if (std::strncmp(p, name, length) != 0 || !std::isdigit(static_cast<unsigned char>(p[length])))
    return false;
  uint64_t number = 0;
  for (p += length; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    number = number * 10 + static_cast<uint64_t>(*p - '0');
    if (number > UINT32_MAX) return false;
  }
  *value = static_cast<uint32_t>(number);
  return true;
}

// Why a hash from the account file is refused, or "" when it is taken: a
// hash at a cost above the host's own would hold the host's loop on every
// log-on try (a hand-edited m=1048576,t=4 took 2.8 s a wrong password).
std::string refusal_of(const std::string& hash) {
  if (hash.rfind("$argon2", 0) != 0 || hash.size() >= crypto_pwhash_STRBYTES)
    return "not \"user-ID:hash\"";
  uint32_t version = 0, memory_kib = 0, passes = 0, lanes = 0;
  const size_t parameters = hash.find('$', 1);
  const char* p = parameters == std::string::npos ? nullptr : hash.c_str() + parameters;
  if (p == nullptr || !read_parameter(p, "$v=", &version) ||
      !read_parameter(p, "$m=", &memory_kib) || !read_parameter(p, ",t=", &passes) ||
      !read_parameter(p, ",p=", &lanes) || *p != '$')
    return "not \"user-ID:hash\"";
  const unsigned long long own_kib = crypto_pwhash_MEMLIMIT_INTERACTIVE / 1024;
  const unsigned long long own_passes = crypto_pwhash_OPSLIMIT_INTERACTIVE;
  if (memory_kib > own_kib || 1ULL * memory_kib * passes > own_kib * own_passes)
    return "the hash costs more than the host's own (m=" + std::to_string(memory_kib) +
           ",t=" + std::to_string(passes) + ", at most m=" + std::to_string(own_kib) +
           ",t=" + std::to_string(own_passes) + ")";
  return "";
}

// Why a line of the account file is refused, or "" when it is taken. A NUL
// byte would cut the user-ID or the hash short where the host reads them as
// text; NEW starts a sign-up at the prompt, so that account could never log
// on.
std::string refusal_of_line(const std::string& line, const std::string& user_id,
                            const std::string& hash) {
  if (line.find('\0') != std::string::npos) return "a NUL byte in the line";
  if (!accounts::valid_user_id(user_id.c_str())) return "not \"user-ID:hash\"";
  if (strcasecmp(user_id.c_str(), "NEW") == 0) return "\"NEW\" is no user-ID (it starts a sign-up)";
  if (hash.find(':') != std::string::npos) return "a mark after the hash other than \":locked\"";
  return refusal_of(hash);
}

// A hash holds no colon: a lock is marked after it, where a host that knows
// no locks reads the mark as part of the hash, which then matches no
// password, so the account stays shut there too. Takes the mark off `hash`.
constexpr const char* locked_mark = ":locked";

bool take_locked_mark(std::string* hash) {
  const size_t length = std::strlen(locked_mark);
  if (hash->size() < length || hash->compare(hash->size() - length, length, locked_mark) != 0)
    return false;
  hash->resize(hash->size() - length);
  return true;
}

// A sign-up's hash is back. A caller who signs up keeps the user-ID only if
// nobody took it meanwhile.
void made_done(int16_t user_number, bool passed, const char* hash, int hashes) {
  hashes_done += static_cast<uint64_t>(hashes);
  const job_purpose& p = purposes[user_number];
  bool made = passed;
  if (made && p.persist) made = by_key.count(p.key) == 0 && append_to_file(p.user_id, hash);
  if (made) by_key[p.key] = {p.user_id, hash, false};
  p.made(user_number, made);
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

bool verify_later(int16_t user_number, const char* user_id, const char* password,
                  verdict_routine done) {
  if (user_number < 0 || user_number >= emu::max_channels) return false;
  // Refused before the look-up: a refusal that came faster for a known
  // user-ID than for an unknown one would tell which user-IDs exist.
  const size_t length = std::strlen(password);
  if (length == 0 || length > password_limit) return false;
  job_purpose& p = purposes[user_number];
  p = {};
  p.verdict = done;
  p.key = key_of(user_id);
  const auto found = by_key.find(p.key);
  password_work::request r = at_cost(true);
  r.user_number = user_number;
  r.password = password;
  r.done = check_done;
  if (found != by_key.end()) {
    r.hash = found->second.hash.c_str();
  } else {
    // The same work as a real check, so that timing tells nothing; its
    // answer is no in any case.
    p.unknown_user = true;
    if (unknown_user_hash.empty())
      r.first_password = unknown_user_password;
    else
      r.hash = unknown_user_hash.c_str();
  }
  return password_work::submit(r);
}

bool create(const char* user_id, const char* password) {
  if (password == nullptr || !valid_user_id(user_id) || sodium_init() < 0) return false;
  const size_t length = std::strlen(password);
  if (length == 0 || length > password_limit) return false;
  const password_work::request cost = at_cost(false);
  char hash[crypto_pwhash_STRBYTES];
  ++hashes_done;
  const bool made = crypto_pwhash_str(hash, password, length, cost.opslimit, cost.memlimit) == 0;
  password_work::wipe_used_stack();
  if (made) by_key[key_of(user_id)] = {user_id, hash, false};
  return made;
}

bool create_later(int16_t user_number, const char* user_id, const char* password, bool persist,
                  made_routine done) {
  if (user_number < 0 || user_number >= emu::max_channels) return false;
  if (password == nullptr || !valid_user_id(user_id)) return false;
  const size_t length = std::strlen(password);
  if (length == 0 || length > password_limit) return false;
  if (persist && exists(user_id)) return false;
  job_purpose& p = purposes[user_number];
  p = {};
  p.made = done;
  p.persist = persist;
  p.key = key_of(user_id);
  p.user_id = user_id;
  password_work::request r = at_cost(persist);
  r.user_number = user_number;
  r.password = password;
  r.done = made_done;
  return password_work::submit(r);
}

stored* find(const char* user_id) {
  const auto found = by_key.find(key_of(user_id));
  return found == by_key.end() ? nullptr : &found->second;
}

bool locked(const char* user_id) {
  const stored* account = find(user_id);
  return account != nullptr && account->locked;
}

void remove(const char* user_id) { by_key.erase(key_of(user_id)); }

std::vector<stored> every_account() {
  std::vector<stored> all;
  for (const auto& [key, account] : by_key) all.push_back(account);
  return all;
}

const std::string& file_name() { return account_file; }

std::string line_of(const stored& account) {
  return account.user_id + ":" + account.hash + (account.locked ? locked_mark : "");
}

std::string refusal_of_hash(const std::string& hash) { return refusal_of(hash); }

}  // namespace accounts

namespace emu {

bool hash_kept_password(const char* password, std::string* hash) {
  const size_t length = password == nullptr ? 0 : std::strlen(password);
  if (length == 0 || length > accounts::password_limit || sodium_init() < 0) return false;
  const password_work::request cost = at_cost(true);
  char made[crypto_pwhash_STRBYTES];
  const bool hashed = crypto_pwhash_str(made, password, length, cost.opslimit, cost.memlimit) == 0;
  password_work::wipe_used_stack();
  if (hashed) *hash = made;
  return hashed;
}

bool add_account(const std::string& user_id, const char* password) {
  return accounts::create(user_id.c_str(), password);
}

bool use_account_file(const std::string& name, std::string* error) {
  account_file = name;
  // A missing file is created on the first sign-up.
  std::string text, refusal;
  if (!emu::read_file_if_any(name, &text, &refusal)) {
    if (error != nullptr) *error = refusal + "; no accounts are loaded";
    return false;
  }
  std::istringstream in(text);
  std::string line, errors;
  std::map<std::string, int> first_lines;  // lower-case user-ID -> its line
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t colon = line.find(':');
    const std::string user_id = colon == std::string::npos ? "" : line.substr(0, colon);
    std::string hash = colon == std::string::npos ? "" : line.substr(colon + 1);
    const bool locked = take_locked_mark(&hash);
    const std::string key = key_of(user_id.c_str());
    std::string refusal = refusal_of_line(line, user_id, hash);
    if (refusal.empty() && first_lines.count(key) != 0)
      refusal = "user-ID " + emu::quoted(user_id) + " is on line " +
                std::to_string(first_lines[key]) + " already";
    if (!refusal.empty()) {
      errors += (errors.empty() ? "" : "\n") + name + " line " + std::to_string(number) + ": " +
                refusal + "; that account is left out";
      continue;
    }
    first_lines[key] = number;
    by_key[key] = {user_id, hash, locked};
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
