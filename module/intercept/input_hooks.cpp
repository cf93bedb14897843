// The input hook (every line a user sends, long ones over several data-pane
// lines) and the password-display hook (the host's password markers).
#include "common/monitor_state.h"
#include "host/galgsbl.h"
#include "host/majorbbs.h"
#include "intercept/hooks.h"
#include "intercept/patch_points.h"
#include "logs/activity_log.h"
#include "window/cells.h"
#include "window/event_line.h"
#include "window/layout.h"

namespace {

const char* const password_marker = "<password>";
const char* const invalid_marker = "<invalid password>";

// The current user's ID, bounded: the account record's field need not be
// terminated.
void current_user_id(char (&user_id)[31]) {
  user_id[0] = '\0';
  if (current_account != nullptr) copy_text(user_id, current_account->user_id, sizeof user_id);
}

bool current_user_known() {
  return current_user >= 0 && current_user < channel_count && channel_words != nullptr;
}

// The continuation lines of an input longer than one line's data columns.
void draw_continuations() {
  const size_t length = text_length(input_text);
  int16_t remaining = static_cast<int16_t>(input_length - data_width);
  size_t position = data_width;
  while (remaining > 0) {
    // Never past the text's end, whatever the length word says.
    draw_event_continuation(position < length ? input_text + position : "");
    remaining = static_cast<int16_t>(remaining - data_width);
    position += data_width;
  }
}

}  // namespace

void paccit_hook() {
  hp_restore(&Paccit_Ptr, Paccit_Ptr.saved);
  _PACCIT();
  hp_set_jump(&Paccit_Ptr, reinterpret_cast<const void*>(&paccit_hook));
  if (data_buffer == nullptr || !current_user_known()) return;
  char user_id[31];
  current_user_id(user_id);
  const uint16_t channel = channel_words[current_user];
  draw_event_start(user_id, channel, status_word);
  draw_event_data(input_text);
  draw_continuations();
  if (monitor_settings.log_to_disk != 0)
    log_activity(activity_log_file, user_id, channel, status_word, input_text);
  copy_data_pane();
}

void shochl_hook(int16_t a, int16_t b, char c, int16_t d) {
  hp_restore(&Shochl_Ptr, Shochl_Ptr.saved);
  _SHOCHL(a, b, c, d);
  hp_set_jump(&Shochl_Ptr, reinterpret_cast<const void*>(&shochl_hook));
  if (current_user_record == nullptr || current_user_record->substate != substate_password) return;
  const bool accepted = texts_equal(input_text, password_marker) != 0;
  if (!accepted && !texts_equal(input_text, invalid_marker)) return;
  if (data_buffer == nullptr || !current_user_known()) return;
  char user_id[31];
  current_user_id(user_id);
  const uint16_t channel = channel_words[current_user];
  draw_event_start(user_id, channel, status_input_ready);
  if (accepted)
    draw_event_marker("password", 2, 10);
  else
    draw_event_marker("invalid password", 4, 12);
  if (monitor_settings.log_to_disk != 0)
    log_activity(activity_log_file, user_id, channel, status_input_ready, input_text);
  copy_data_pane();
}
