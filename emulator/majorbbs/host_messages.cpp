// The host's own messages of this run (where callers connect, warnings, the
// simulated callers' tally): kept for the main screen and written to
// standard error, which is BBSHOST.ERR while the terminal console runs.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "emulator/console_control.h"
#include "host/majorbbs.h"

namespace {
constexpr size_t kept_messages = 200;
std::vector<emu::host_message_entry> messages;
size_t written = 0;  // messages already on standard error
bool held = false;
std::string call_in;
bool call_in_open = false;
std::string fingerprint;

// Whether only the host's user can read what goes to standard error: a
// terminal, or a file no one else may read. Asked at each writing, since
// standard error moves to BBSHOST.ERR once the terminal console starts.
bool standard_error_private() {
  struct stat st;
  if (::fstat(STDERR_FILENO, &st) != 0) return false;
  if (::isatty(STDERR_FILENO)) return true;
  return S_ISREG(st.st_mode) && (st.st_mode & 077) == 0;
}

void write_pending() {
  const bool private_error = standard_error_private();
  for (; written < messages.size(); ++written) {
    const emu::host_message_entry& m = messages[written];
    const std::string& text =
        private_error || m.text_for_others.empty() ? m.text : m.text_for_others;
    std::fprintf(stderr, "bbs-host: %s\n", text.c_str());
  }
  std::fflush(stderr);
}
}  // namespace

namespace emu {

void host_message(const std::string& text) { host_message(text, ""); }

void host_message(const std::string& text, const std::string& without_secret) {
  messages.push_back({time_text(now()), text, without_secret});
  note_screen_change();
  if (!held) write_pending();
  if (messages.size() > kept_messages) {
    const size_t dropped = messages.size() - kept_messages / 2;
    messages.erase(messages.begin(), messages.begin() + static_cast<long>(dropped));
    written = written > dropped ? written - dropped : 0;
  }
}

const std::vector<host_message_entry>& host_messages() { return messages; }

void hold_host_messages() { held = true; }

void release_host_messages() {
  held = false;
  write_pending();
}

void set_call_in(const std::string& text, bool callers_can_connect) {
  call_in = text;
  call_in_open = callers_can_connect;
  note_screen_change();
}
const std::string& call_in_text() { return call_in; }
bool callers_can_connect() { return call_in_open; }

void set_ssh_fingerprint(const std::string& text) {
  fingerprint = text;
  note_screen_change();
}
const std::string& ssh_fingerprint_text() { return fingerprint; }

}  // namespace emu
