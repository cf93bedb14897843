// BANNED.CFG: read into the list every transport asks at its door, watched
// on the host's loop, and added to by the sysop.
#include "emulator/banned_addresses.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "emulator/console_control.h"
#include "emulator/control.h"
#include "emulator/host_loop.h"
#include "emulator/majorbbs/address_blocks.h"
#include "emulator/majorbbs/file_watch.h"

namespace {

std::vector<address_blocks::block> banned;
// Malformed lines named one by one; a file of nothing else says how many
// more there are, rather than filling the host's messages.
constexpr size_t named_errors = 10;

// What the last reading found, so that the several events of one save
// re-read the file but say nothing new.
struct reading {
  emu::read_result result = emu::read_result::missing;
  std::string text;  // the file's bytes, or why it could not be read
  bool operator==(const reading&) const = default;
};
reading last_reading;

emu::file_watch* watch = nullptr;

std::string count_text(size_t n) {
  return std::to_string(n) + (n == 1 ? " address or block" : " addresses or blocks");
}

// Reads the file and applies it; says so when it changed since the last
// reading, or always with `say_anyway`. A file that cannot be read keeps
// the bans read before: a ban list that failed open would let everyone in.
void apply_file(bool say_anyway) {
  reading now;
  std::string why;
  now.result = emu::read_regular_file(emu::banned_file, &now.text, &why);
  if (now.result == emu::read_result::refused) now.text = why;
  if (now == last_reading && !say_anyway) return;
  const bool had_file = last_reading.result == emu::read_result::read;
  last_reading = now;
  switch (now.result) {
    case emu::read_result::missing:
      banned.clear();
      if (had_file || say_anyway)
        emu::host_message(std::string(emu::banned_file) + " is not there: no address is banned");
      return;
    case emu::read_result::refused:
      emu::host_message(std::string(emu::banned_file) + ": " + why +
                        "; the bans read before are kept (" + count_text(banned.size()) + ")");
      return;
    case emu::read_result::read:
      break;
  }
  address_blocks::parsed_list list = address_blocks::parse_list(now.text, emu::banned_file);
  const size_t named = std::min(list.errors.size(), named_errors);
  for (size_t i = 0; i < named; ++i) emu::host_message(list.errors[i]);
  if (list.errors.size() > named)
    emu::host_message(std::string(emu::banned_file) + ": " +
                      std::to_string(list.errors.size() - named) +
                      " more malformed lines are left out");
  banned = std::move(list.blocks);
  emu::host_message(std::string(emu::banned_file) + " read: " + count_text(banned.size()) +
                    " banned");
}

// Replaces BANNED.CFG through BANNED.CFG.NEW, keeping the old file's mode
// (the owner's only for a new one).
bool replace_banned_file(const std::string& text, std::string* error) {
  const std::string temporary = std::string(emu::banned_file) + ".NEW";
  struct stat old;
  const bool kept = ::lstat(emu::banned_file, &old) == 0 && S_ISREG(old.st_mode);
  emu::replace_failure failure;
  if (emu::replace_file(emu::banned_file, temporary, text, kept ? (old.st_mode & 07777) : 0600,
                        &failure))
    return true;
  *error = (failure.renaming ? "cannot rename " + temporary + " to " + emu::banned_file
                             : "cannot write " + temporary) +
           ": " + std::strerror(failure.error);
  return false;
}

}  // namespace

namespace emu {

void watch_banned_addresses() {
  std::string warning;
  if (watch == nullptr)
    watch = file_watch::start(
        banned_file, [] { apply_file(false); }, &warning);
  if (watch == nullptr)
    host_message("warning: " + warning + "; changes to " + banned_file +
                 " apply at the next start");
  apply_file(false);
}

void stop_watching_banned_addresses() {
  if (watch == nullptr) return;
  watch->stop();
  watch = nullptr;
  close_handles();
}

void read_banned_addresses_again() { apply_file(true); }

bool address_banned(const std::string& from) {
  std::string why;
  const auto address = address_blocks::parse_block(from, &why);
  if (!address || address->prefix != 128) return false;
  for (const address_blocks::block& b : banned)
    if (address_blocks::holds(b, *address)) return true;
  return false;
}

bool ban_address(const std::string& address, const std::string& note, std::string* error) {
  std::string text, why;
  if (read_regular_file(banned_file, &text, &why) == read_result::refused) {
    *error = std::string(banned_file) + ": " + why + "; " + quoted(address) + " was not added";
    return false;
  }
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += address + "  # " + note + "\n";
  if (!replace_banned_file(text, error)) return false;
  apply_file(false);
  return true;
}

}  // namespace emu
