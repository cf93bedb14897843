// The emulated host's own interface: what the host program and the tests use
// to set up, drive and observe the host. The module never includes this.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/majorbbs.h"

// The emulated host's per-user arrays (the host_array of host/majorbbs.h),
// for the host libraries that keep one.
struct host_array {
  uint8_t* base;
  uint16_t element_size;
  uint16_t count;
};

namespace emu {

// --- Working directory and bundled defaults ----------------------------------
// Creates `dir` if needed, makes it the current directory and writes each
// bundled default file that is missing. False and a message naming the path
// on failure.
bool open_directory(const std::string& dir, std::string* error);
// The names and contents of the bundled default files.
struct bundled_file {
  const char* name;
  const void* data;
  size_t size;
};
const std::vector<bundled_file>& bundled_files();
// Reads a whole file as the stream services open one: never blocking, and
// only a regular file (a FIFO, directory or device of that name is refused,
// with `why` saying so).
enum class read_result { read, missing, refused };
read_result read_regular_file(const std::string& name, std::string* text, std::string* why);
// The same for a file that may be missing: its text, "" when there is none;
// false and "NAME: why" when it is there but refused.
bool read_file_if_any(const std::string& name, std::string* text, std::string* error);
// Takes a descriptor opened with O_NONBLOCK (or -1) and keeps it only when it
// is a regular file; otherwise closes it and gives -1 with errno EINVAL. How
// every file the host opens by a name from outside is kept from being a
// FIFO, directory or device. O_NONBLOCK, which lets the open pass a FIFO
// without waiting for its other end, has no effect on a regular file's
// reads and writes, so it stays set.
int only_regular_file(int fd);
// Opens one of the host's own files in the working directory (relative
// `name`): without blocking, only a regular file, and never through a
// symbolic link (ELOOP), which another user who can write the directory
// could point at a file of the sysop's elsewhere. O_CLOEXEC is added.
int open_own_file(const char* name, int flags, mode_t mode = 0600);
// Writes all `count` bytes to `fd`, again after an interrupted or short
// write; false (errno set, or 0 when nothing more was taken) at the first
// failure.
bool write_all(int fd, const void* bytes, size_t count);
// Puts `text` in place of the file `name` in one step: written whole to
// `temporary` beside it (one left by a rewrite cut short is replaced), mode
// `mode`, flushed to disk, renamed over `name`, the directory flushed. A
// reader sees the old file or the new one, never a part. False when a step
// fails, the old file then as it was and no `temporary` left; `failure`
// says which step and why.
struct replace_failure {
  bool renaming = false;  // the new file was written; the rename failed
  int error = 0;          // errno of the step that failed
};
bool replace_file(const std::string& name, const std::string& temporary, const std::string& text,
                  mode_t mode, replace_failure* failure);
// A value from a file or a line as a message shows it: in double quotes, cut
// to a readable length ("..." marks the cut), and with control bytes, bytes
// above 126, quotes and backslashes escaped, so that no byte of it can
// steer the terminal that shows the message.
inline constexpr size_t shown_value_limit = 60;
std::string quoted(const std::string& value);
// Hands `watcher` each whole line (without its line end) written through a
// stream opened under `name`, once the bytes are in the file: how the host
// learns what a module appends to a log it keeps itself. One watcher; an
// empty one ends the watch.
void watch_written_lines(const std::string& name,
                         std::function<void(std::string_view line)> watcher);

// --- Modules -------------------------------------------------------------------
// dlopen()s a module and calls its _INIT__MON. False and a message on failure.
bool load_module(const std::string& path, std::string* error);
// The records registered so far, in order.
const std::vector<host_module*>& registered_modules();
void run_nightly_cleanup();  // slot 7 of every registered module
// Before each nightly cleanup replaces "QD_VN.OLD", the host keeps the one
// there as "logs/QD_VN-YYYY-MM-DD.OLD" (the day its header names; a second
// rotation of that day adds its entries to the same file), and removes kept
// days older than this many days before the host's clock. 0 keeps none.
inline constexpr int default_kept_log_days = 30;
void set_kept_log_days(int days);
// Runs before every nightly cleanup: the rotated log about to be replaced
// joins the kept days, then days past keeping are removed.
void keep_rotated_log();
inline constexpr const char* kept_log_folder = "logs";
void shut_down_modules();  // slot 9 of every registered module, once

// --- Clock and timers ------------------------------------------------------------
// The real time in milliseconds since the epoch, which the host program keeps
// the host's clock on.
int64_t real_time_ms();
// The host's clock in milliseconds since the epoch. Starts at the real time;
// tests set it and advance it at will.
int64_t clock_ms();
void set_clock_ms(int64_t ms);
// Moves the clock forward, running every timer and nightly cleanup that comes
// due on the way, in order of their due times.
void advance_ms(int64_t ms);
void advance_seconds(int64_t seconds);
// Daily time (minutes after local midnight) of the nightly cleanup; 03:00
// until set.
inline constexpr int default_cleanup_minutes = 3 * 60;
void set_cleanup_time(int minutes_after_midnight);
// The module's timers waiting (call_after).
size_t pending_timers();
// Runs `what` once, when the clock reaches `due_ms` (on the next move of the
// clock if that is past): the host's own deadlines, which cost a turn
// nothing until they are due. Not counted by pending_timers().
void at_clock(int64_t due_ms, std::function<void()> what);
// The earliest due time of a timer, a deadline or the nightly cleanup.
int64_t next_clock_due_ms();

// --- Audit trail -------------------------------------------------------------------
struct audit_entry {
  std::string date, time, summary, detail;
};
const std::vector<audit_entry>& audit_entries();
// When set, entries are also printed on standard output.
void set_audit_echo(bool on);

// --- Configuration-message files (exposed for tests of the reader) ---------------
// Parses MCV text; false and "FILE line N: ..." on a malformed line.
bool parse_mcv(const std::string& name, const std::string& text,
               std::vector<std::pair<int, bool>>* options, std::string* error);
bool parse_mdf(const std::string& name, const std::string& text, std::string* description,
               std::string* error);

// --- Channels and users ------------------------------------------------------------
// The host has 1 to max_channels channels, default_channel_count until set.
inline constexpr int max_channels = 256;
inline constexpr int default_channel_count = 16;
// Sets the number of channels (clamped to 1..max_channels) and clears every
// channel.
void set_channels(int count);
// True for the user number of one of the host's channels (0 to channels - 1).
bool valid_user(int16_t user_number);
// How many channels the host serves: channel_count, never past max_channels
// (the host's tables end there, whatever the shared word reads).
int16_t channels_served();
struct user_setup {
  int16_t class_word = class_on_line;
  int16_t state = 0;
  int16_t substate = 0;
  std::string user_id;
  uint16_t channel = 0;  // channel-number word
  int16_t colour_word = 0;
};
void set_user(int16_t user_number, const user_setup& setup);
// Module-table entries; state n shows descriptions[n].
void set_module_table(const std::vector<std::string>& descriptions);

// --- The host's loop ----------------------------------------------------------------
// Work the host does on every turn of its loop (serial lines, the console).
void add_poller(std::function<void()> poller);
// One turn: every poller once, then the timers due on the clock.
void poll();

// --- Memory ------------------------------------------------------------------------
// Makes the next `count` allocations fail (fault injection).
void fail_allocations(int count);
size_t live_allocations();

}  // namespace emu
