// The status hook: every status the serial library reports for a channel,
// except the four it passes through, becomes a data-pane line and, with
// logging on, an activity-log line.
#include "common/monitor_state.h"
#include "host/galgsbl.h"
#include "host/majorbbs.h"
#include "intercept/hooks.h"
#include "intercept/patch_points.h"
#include "logs/activity_log.h"
#include "window/cells.h"
#include "window/event_line.h"

namespace {

struct named_status {
  int16_t status;
  const char* screen_text;
  int16_t bracket_attribute;
  int16_t text_attribute;
  const char* log_text;
};

constexpr named_status named_statuses[] = {
    {status_output_aborted, "User Aborted Output", 2, 10, "<User aborted output>"},
    {status_lost_carrier, "Lost Carrier", 2, 10, "<Lost Carrier>"},
    {status_invalid_command, "Invalid Command", 4, 12, "<Invalid Command>"},
    {status_input_overflow, "Data Input Buffer Overflow", 4, 12, "<Data Input Buffer Overflow>"},
    {status_echo_overflow, "Echo Output Buffer Overflow", 4, 12, "<Echo Output Buffer Overflow>"},
    {status_output_overflow, "Data Output Buffer Overflow", 4, 12, "<Data Output Buffer Overflow>"},
    {status_status_overflow, "Status Input Buffer Overflow", 4, 12,
     "<Status Input Buffer Overflow>"},
    {status_command_overflow, "Command Output Buffer Overflow", 4, 12,
     "<Command Output Buffer Overflow>"},
};

bool passed_through(int16_t status) {
  return status == status_input_ready || status == status_housekeeping ||
         status == status_output_empty || status == status_nothing_pending;
}

const named_status* find_named(int16_t status) {
  for (const named_status& n : named_statuses)
    if (n.status == status) return &n;
  return nullptr;
}

// What stands in the user column: the class's text, or the user-ID.
const char* user_column(int16_t user_number) {
  switch (user_table[user_number].class_word) {
    case class_vacant:
      return "N\\A";
    case class_logging_on:
      return "Logging On";
    case class_signing_up:
      return "New Signup";
    default:
      return user_id_of(user_number);
  }
}

void show_status(int16_t user_number, int16_t status) {
  const char* user = user_column(user_number);
  const uint16_t channel = channel_words[user_number];
  draw_event_start(user, channel, status);
  const named_status* n = find_named(status);
  if (n != nullptr) draw_event_marker(n->screen_text, n->bracket_attribute, n->text_attribute);
  if (monitor_settings.log_to_disk != 0) {
    // The log's user field gets at most 29 characters of the user column.
    char user_text[30];
    copy_text(user_text, user, sizeof user_text);
    log_activity(activity_log_file, user_text, channel, status, n != nullptr ? n->log_text : "");
  }
  copy_data_pane();
}

}  // namespace

int16_t btusts_hook(int16_t user_number) {
  hp_restore(&Btusts_Ptr, Btusts_Ptr.saved);
  const int16_t status = _BTUSTS(user_number);
  hp_set_jump(&Btusts_Ptr, reinterpret_cast<const void*>(&btusts_hook));
  if (passed_through(status)) return status;
  // No back buffers (failed start, or after shutdown), or a user number the
  // host's tables do not hold: the routine's result only.
  if (data_buffer == nullptr || user_number < 0 || user_number >= channel_count) return status;
  show_status(user_number, status);
  return status;
}
