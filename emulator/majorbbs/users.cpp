// The host's data on channels, users and modules. The user table holds
// exactly one record per channel, so a read outside the channels is a read
// outside the table (and the sanitizers catch it).
#include "emulator/majorbbs/users.h"

#include <strings.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "emulator/console_control.h"
#include "emulator/control.h"
#include "host/majorbbs.h"

namespace {
// Owns the per-channel arrays and the module records, and publishes them to the rest of the host
// as plain global pointers. The arrays are parallel: one user number picks the record, channel
// word, account and call time of the same channel. set_channels replaces them all together and
// repoints the globals, so a pointer kept from before it no longer holds; set_user then fills in
// one channel.
std::unique_ptr<user_record[]> user_records;
std::unique_ptr<uint16_t[]> channels;
std::unique_ptr<account_record[]> accounts;
std::unique_ptr<users::call_time[]> call_times;
std::vector<std::unique_ptr<host_module>> module_records;
std::vector<host_module*> module_pointers;

// Builds the default tables while the program loads. It must stay below the owners above, which
// are constructed in order of declaration. The globals further down have constant initializers,
// which take effect before this constructor runs and so do not undo what it sets.
struct module_table_default {
  module_table_default() {
    emu::set_channels(emu::default_channel_count);
    emu::set_module_table({"Log-on", "Main Menu", "Teleconference", "Forums", "Who is on"});
  }
} const defaults;
}  // namespace

extern "C" {
int16_t channel_count = 0;
user_record* user_table = nullptr;
host_module** module_table = nullptr;
uint16_t* channel_words = nullptr;
int16_t current_user = 0;
user_record* current_user_record = nullptr;
account_record* current_account = nullptr;
char input_text[256] = "";
int16_t input_length = 0;
int16_t status_word = 0;

const char* user_id_of(int16_t user_number) {
  const account_record* account = users::account_of(user_number);
  return account == nullptr ? "" : account->user_id;
}

// Callers on line show in the colour their account asks for; the host's
// default is bright white on blue.
int16_t channel_colour(int16_t colour_word, int16_t) {
  // Only the low byte is the colour: 0x0117 gives 0x17.
  return colour_word != 0 ? static_cast<int16_t>(colour_word & 0xFF) : 0x1F;
}

void* array_element(host_array* array, int16_t index) {
  if (array == nullptr || index < 0 || index >= array->count) return nullptr;
  // The index is widened before multiplying, so the offset is not worked out in a narrower type:
  // index 3 with elements of 10 gives 30.
  return array->base + static_cast<size_t>(index) * array->element_size;
}
}

namespace emu {

bool valid_user(int16_t user_number) {
  return user_number >= 0 && user_number < channel_count && user_number < max_channels;
}

int16_t channels_served() {
  return channel_count < max_channels ? channel_count : int16_t{max_channels};
}

void set_channels(int count) {
  if (count < 1) count = 1;
  if (count > emu::max_channels) count = emu::max_channels;
  user_records = std::make_unique<user_record[]>(count);
  channels = std::make_unique<uint16_t[]>(count);
  accounts = std::make_unique<account_record[]>(count);
  call_times = std::make_unique<users::call_time[]>(count);
  for (int i = 0; i < count; ++i) channels[i] = static_cast<uint16_t>(i);
  channel_count = static_cast<int16_t>(count);
  user_table = user_records.get();
  channel_words = channels.get();
  current_user = 0;
  current_user_record = &user_records[0];
  current_account = &accounts[0];
  note_screen_change();
}

void set_user(int16_t user_number, const user_setup& setup) {
  if (user_number < 0 || user_number >= channel_count) return;
  user_record& u = user_records[user_number];
  u.class_word = setup.class_word;
  u.state = setup.state;
  u.substate = setup.substate;
  u.colour_word = setup.colour_word;
  channels[user_number] = setup.channel;
  copy_text(accounts[user_number].user_id, setup.user_id.c_str(),
            sizeof accounts[user_number].user_id);
  note_screen_change();
}

void set_module_table(const std::vector<std::string>& descriptions) {
  module_records.clear();
  module_pointers.clear();
  for (const std::string& d : descriptions) {
    auto record = std::make_unique<host_module>();
    std::memset(record.get(), 0, sizeof *record);
    copy_text(record->description, d.c_str(), sizeof record->description);
    // The record is allocated on its own, so this pointer stays good when the vectors grow.
    module_pointers.push_back(record.get());
    module_records.push_back(std::move(record));
  }
  // Taken after the loop, since push_back may move the pointer array.
  module_table = module_pointers.data();
}

}  // namespace emu

namespace users {

account_record* account_of(int16_t user_number) {
  // Null for a number outside the channels; user_id_of turns that into an empty text.
  if (user_number < 0 || user_number >= channel_count) return nullptr;
  return &accounts[user_number];
}

call_time* call_time_of(int16_t user_number) {
  if (user_number < 0 || user_number >= channel_count) return nullptr;
  return &call_times[user_number];
}

int16_t on_line_as(const char* user_id, int16_t except) {
  const int16_t count = emu::channels_served();
  for (int16_t other = 0; other < count; ++other) {
    const int16_t class_word = user_table[other].class_word;
    if (other == except || class_word == class_vacant || class_word == class_logging_on ||
        class_word == class_signing_up)
      continue;
    if (strcasecmp(user_id_of(other), user_id) == 0) return other;
  }
  return -1;
}

}  // namespace users
