// The activity log "QD_VN.LOG": one line per data-pane event. Its header's
// lines 2 and 5 have fixed widths so the nightly rotation can rewrite them
// in place.
#include "logs/activity_log.h"

#include "common/monitor_state.h"
#include "host/majorbbs.h"
#include "logs/error_log.h"
#include "logs/log_file.h"

namespace {
// Set while entries are being lost, so that a full disk reports itself once
// rather than once per event; the first entry that gets through clears it.
int16_t log_failing = 0;

// True for the first failure of an episode.
bool first_failure() {
  const bool first = !log_failing;
  log_failing = 1;
  return first;
}

void write_header(host_stream* file, const char* file_name) {
  stream_printf(file, ":\n");
  stream_printf(file, ": File: %-12.12s\n", file_name);
  stream_printf(file, ": Date: %s\n", date_text(today()));
  stream_printf(file, ":\n");
  stream_printf(file, "%-75.75s\n", ": Comments: Log file from the Vantor's monitor window.");
  stream_printf(file, ":\n");
  stream_printf(file, ":Date        Time       Userid                           ch   sts   data\n");
  stream_printf(file,
                "+----------+----------+--------------------------------+----+-----+----------\n");
}
}  // namespace

void log_activity(const char* file_name, const char* user_id, uint16_t channel, int16_t status,
                  const char* data) {
  host_stream* file = open_log(file_name, write_header);
  if (file == nullptr) {
    if (first_failure())
      XW_log_error(product_name, product_version,
                   "%s: log_activity(): line %d: Could not open \"%s\" for appending!", source_name,
                   1712, file_name);
    return;
  }
  const char* time = time_text(now());
  const char* date = date_text(today());
  const bool written =
      stream_printf(file, " %s | %s | %-30.30s | %02x | %3d | %s\n", date, time,
                    user_id != nullptr ? user_id : "", static_cast<unsigned>(channel),
                    static_cast<int>(status), data != nullptr ? data : "") >= 0;
  if (close_stream(file) != 0 || !written) {
    if (first_failure())
      XW_log_error(product_name, product_version,
                   "%s: log_activity(): line %d: Could not write \"%s\"!", source_name, 1719,
                   file_name);
    return;
  }
  log_failing = 0;
}
