// The audit trail: one line per entry in AUDIT.LOG in the working directory,
// date, time, summary and detail in that order.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "emulator/console_control.h"
#include "emulator/control.h"
#include "host/majorbbs.h"

namespace {
std::vector<emu::audit_entry> entries;
bool echo = false;

// The trail is created readable by its owner only, like the host's logs; a
// FIFO or link in its place is no trail.
FILE* open_trail() {
  const int fd = emu::open_own_file("AUDIT.LOG", O_WRONLY | O_CREAT | O_APPEND);
  if (fd < 0) return nullptr;
  FILE* file = ::fdopen(fd, "a");
  if (file == nullptr) ::close(fd);
  return file;
}
}  // namespace

extern "C" void audit(const char* summary, const char* detail) {
  emu::audit_entry entry{date_text(today()), time_text(now()), summary ? summary : "",
                         detail ? detail : ""};
  if (FILE* file = open_trail()) {
    std::fprintf(file, "%s %s %-40s %s\n", entry.date.c_str(), entry.time.c_str(),
                 entry.summary.c_str(), entry.detail.c_str());
    std::fclose(file);
  }
  if (echo) {
    std::printf("%s %s %s %s\n", entry.date.c_str(), entry.time.c_str(), entry.summary.c_str(),
                entry.detail.c_str());
    std::fflush(stdout);
  }
  entries.push_back(std::move(entry));
  emu::note_screen_change();
  if (entries.size() > 1000) entries.erase(entries.begin(), entries.begin() + 500);
}

namespace emu {
const std::vector<audit_entry>& audit_entries() { return entries; }
void set_audit_echo(bool on) { echo = on; }
}  // namespace emu
