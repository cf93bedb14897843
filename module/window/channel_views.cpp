// The channel views. Every entry is one cell_printf into the channel buffer;
// the host's tables are read afresh on every redraw, and only for user
// numbers inside 0..channels-1, whatever first_line holds.
#include "window/channel_views.h"

#include "common/monitor_state.h"
#include "host/majorbbs.h"
#include "window/cells.h"
#include "window/layout.h"
#if QD_VN_FULL
#include "host/galetl.h"
#include "host/galmsg.h"
#endif

namespace {

constexpr int16_t caption_attribute = 112;
constexpr int16_t marks_attribute = 63;
constexpr int16_t vacant_attribute = 23;
constexpr int16_t time_attribute = 63;

char channel_hex_text[4];

// The entry texts of one view in one number form.
struct entry_texts {
  const char* no_channel;
  const char* vacant;
  const char* logging_on;
  const char* signup;
  const char* on_line;
};

constexpr entry_texts two_column_texts[2] = {
    {" -- ---------- ----------------------- ", "%3d ---------- ----------------------- ",
     "%3d Logging On ----------------------- ", "%3d New Signup ----------------------- ",
     "%3d %-10.10s %-23.23s "},
    {" -- ---------- ----------------------- ", "%3s ---------- ----------------------- ",
     "%3s Logging On ----------------------- ", "%3s New Signup ----------------------- ",
     "%3s %-10.10s %-23.23s "},
};

constexpr entry_texts four_column_texts[2] = {
    {" -- -------------- ", "%3d -------------- ", "%3d Logging On     ", "%3d New Signup     ",
     "%3d %-14.14s "},
    {" -- -------------- ", "%3s -------------- ", "%3s Logging On     ", "%3s New Signup     ",
     "%3s %-14.14s "},
};

// The view index first_line and the page size use: a damaged view counts as
// the four-column view until redraw_monitor corrects it.
int view_index() { return monitor_settings.view == 0 ? 0 : 1; }

int page_size() { return (2 << view_index()) * pane_rows(); }

bool is_channel(int user) { return user >= 0 && user < channel_count; }

// The description of the module the user's state names ("" when unknown).
const char* module_description(const user_record& u) {
  if (module_table == nullptr || u.state < 0) return "";
  const host_module* record = module_table[u.state];
  return record == nullptr ? "" : record->description;
}

#if QD_VN_FULL
// The user's teleconference channel number, or -1 when the host keeps none.
long tele_channel_of(int user) {
  const uint8_t* element = static_cast<const uint8_t*>(array_element(tele_users, user));
  if (element == nullptr) return -1;
  return static_cast<uint16_t>(element[tele_channel_word_offset] |
                               (element[tele_channel_word_offset + 1] << 8));
}

// What a user in the teleconference is doing, or null when it cannot be told.
const char* tele_where(const user_record& u, int user) {
  switch (u.substate) {
    case tele_substate_private:
      return "(Chatting)";
    case tele_substate_linking:
      return "(Linking)";
    case tele_substate_profile:
      return "(Editing)";
  }
  const long t = tele_channel_of(user);
  if (t < 0) return nullptr;
  if (t < forum_channel_base) {
    if (tele_channels == nullptr) return nullptr;
    return format_text("(ch: %.*s)", tele_channel_bytes - 1,
                       reinterpret_cast<const char*>(tele_channels + t * tele_channel_bytes));
  }
  if (t < private_channel_base) {
    const uint8_t* forum = forum_record(static_cast<int16_t>(t - forum_channel_base));
    if (forum == nullptr) return nullptr;
    return format_text("(ch: %.64s)", reinterpret_cast<const char*>(forum + forum_name_offset));
  }
  return format_text("(ch: %.64s's)", user_id_of(static_cast<int16_t>(t - private_channel_base)));
}
#endif

// The activity text of an on-line user in the two-column view.
const char* activity_text(const user_record& u, int user) {
  const char* description = module_description(u);
#if QD_VN_FULL
  if (monitor_settings.alternate_tc != 0 && texts_equal(teleconference_name, description)) {
    const char* where = tele_where(u, user);
    if (where != nullptr) {
      char cut[16];
      copy_text(cut, where, sizeof cut);
      return format_text("Tele %s", cut);
    }
  }
#else
  (void)user;
#endif
  return description;
}

// One entry at (column, row) for `user`; `with_activity` (the two-column
// view) adds an on-line user's activity text.
void draw_entry(const entry_texts& texts, int16_t channel_form, int column, int row, int user,
                bool with_activity) {
  uint8_t* b = channel_buffer;
  const int16_t c = static_cast<int16_t>(column), r = static_cast<int16_t>(row);
  if (!is_channel(user)) {
    cell_printf(b, c, r, vacant_attribute, "%s", texts.no_channel);
    return;
  }
  const user_record& u = user_table[user];
  const char* text = texts.on_line;
  int16_t attribute = vacant_attribute;
  if (u.class_word == class_vacant) {
    text = texts.vacant;
  } else {
    attribute = static_cast<int16_t>(channel_colour(u.colour_word, 0) & 0xFF);
    if (u.class_word == class_logging_on) text = texts.logging_on;
    if (u.class_word == class_signing_up) text = texts.signup;
  }
  const char* id = user_id_of(static_cast<int16_t>(user));
  const char* activity = with_activity && text == texts.on_line ? activity_text(u, user) : "";
  if (channel_form != 0) {
    const char* number = channel_hex(static_cast<uint8_t>(channel_words[user] & 0xFF));
    cell_printf(b, c, r, attribute, text, number, id, activity);
  } else {
    cell_printf(b, c, r, attribute, text, user + 1, id, activity);
  }
}

constexpr const char* pager_line = "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4";
constexpr const char* pager_short_line = "\xC4\xC4\xC4\xC4\xC4\xC4\xC4";

}  // namespace

const char* channel_hex(uint8_t value) {
  static const char digits[] = "0123456789ABCDEF";
  channel_hex_text[0] = digits[value / 16];
  channel_hex_text[1] = digits[value % 16];
  channel_hex_text[2] = '\0';
  channel_hex_text[3] = '\0';
  return channel_hex_text;
}

void draw_two_column_view(int16_t channel_form) {
  const entry_texts& texts = two_column_texts[channel_form != 0 ? 1 : 0];
  const int rows = pane_rows();
  const int base = monitor_settings.first_line[0];
  for (int k = 0; k < rows; ++k) {
    draw_entry(texts, channel_form, 1, first_pane_row + k, base + k, true);
    draw_entry(texts, channel_form, 40, first_pane_row + k, base + k + rows, true);
  }
}

void draw_four_column_view(int16_t channel_form) {
  static const int columns[4] = {2, 21, 40, 59};
  const entry_texts& texts = four_column_texts[channel_form != 0 ? 1 : 0];
  const int split = split_row();
  int user = monitor_settings.first_line[1];
  for (int column : columns) {
    for (int r = first_pane_row; r < split; ++r)
      draw_entry(texts, channel_form, column, r, user++, false);
  }
  for (int r = first_pane_row; r < split; ++r) {
    cell_printf(channel_buffer, 1, static_cast<int16_t>(r), vacant_attribute, " ");
    cell_printf(channel_buffer, 78, static_cast<int16_t>(r), vacant_attribute, " ");
  }
}

void redraw_monitor() {
  if (monitor_settings.view == 0) {
    draw_two_column_view(monitor_settings.channel_numbers != 0 ? 1 : 0);
  } else if (monitor_settings.view == 1) {
    draw_four_column_view(monitor_settings.channel_numbers != 0 ? 1 : 0);
  } else {
    monitor_settings.view = 1;
    draw_four_column_view(0);
  }
  copy_channel_pane();
  screen_buffer = console_screen_cells(screen_handle);
  cell_printf(screen_buffer, 1, status_row, time_attribute, " %s ", time_text(now()));
}

void draw_data_header(int16_t row) {
  uint8_t* s = screen_buffer;
  // Each caption over its event column, a tee over each bar; the line runs on
  // from the end of "User-ID" (column 8) and of "Data" (column 23).
  cell_printf(s, 0, row, frame_attribute, "\xC7");
  cell_printf(s, user_column, row, caption_attribute, "User-ID");
  cell_printf(s, 8, row, frame_attribute, "\xC4\xC4\xC4\xC2");
  cell_printf(s, channel_column, row, caption_attribute, "ch");
  cell_printf(s, bar_columns[1], row, frame_attribute, "\xC2");
  cell_printf(s, status_column, row, caption_attribute, "sts");
  cell_printf(s, bar_columns[2], row, frame_attribute, "\xC2");
  cell_printf(s, data_column, row, caption_attribute, "Data");
  cell_printf(s, 23, row, frame_attribute,
              "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
              "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
              "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xB6");
  draw_pager_marks();
}

void draw_pager_marks() {
  const int16_t row = static_cast<int16_t>(split_row());
  const int first = monitor_settings.first_line[view_index()];
  const bool after = first + page_size() < channel_count;
  uint8_t* s = screen_buffer;
  if (first == 0) {
    cell_printf(s, 68, row, frame_attribute, "%s", after ? pager_short_line : pager_line);
    if (after) cell_printf(s, 73, row, marks_attribute, " PgDn ");
  } else if (after) {
    cell_printf(s, 68, row, marks_attribute, " PgUp/PgDn ");
  } else {
    cell_printf(s, 68, row, frame_attribute, "%s", pager_short_line);
    cell_printf(s, 73, row, marks_attribute, " PgUp ");
  }
}

void page_up() {
  int16_t& first = monitor_settings.first_line[view_index()];
  const int moved = first - page_size();
  first = static_cast<int16_t>(moved < 0 ? 0 : moved);
  draw_pager_marks();
  redraw_monitor();
}

void page_down() {
  int16_t& first = monitor_settings.first_line[view_index()];
  const int moved = first + page_size();
  if (moved < channel_count) {
    first = static_cast<int16_t>(moved);
    draw_pager_marks();
  }
  redraw_monitor();
}
