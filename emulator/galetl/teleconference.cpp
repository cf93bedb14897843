// The teleconference's data a module may read: one element per user with the
// user's teleconference channel number at offset 8, and the channel table.
#include <cstring>

#include "emulator/control.h"
#include "emulator/tele_control.h"
#include "host/galetl.h"

namespace {
// The channel word takes two bytes of each element.
constexpr uint16_t element_bytes = 16;

uint8_t user_elements[emu::tele_user_slots * element_bytes];
uint8_t channel_table[tele_channel_records * tele_channel_bytes];
// Describes the elements to readers outside, who reach user n at base + n * element_size.
host_array users_array = {user_elements, element_bytes, emu::tele_user_slots};
}  // namespace

extern "C" {
host_array* tele_users = &users_array;
uint8_t* tele_channels = channel_table;
}

namespace emu {

bool set_tele_channel(int user_number, uint16_t channel) {
  if (user_number < 0 || user_number >= tele_user_slots) return false;
  uint8_t* element = user_elements + user_number * element_bytes;
  // Low byte first: channel 5002 (0x138A) is stored as 0x8A, 0x13.
  element[tele_channel_word_offset] = static_cast<uint8_t>(channel & 0xFF);
  element[tele_channel_word_offset + 1] = static_cast<uint8_t>(channel >> 8);
  return true;
}

uint16_t tele_channel(int user_number) {
  // The 0 for a bad user number looks the same as channel 0.
  if (user_number < 0 || user_number >= tele_user_slots) return 0;
  const uint8_t* element = user_elements + user_number * element_bytes;
  return static_cast<uint16_t>(element[tele_channel_word_offset] |
                               (element[tele_channel_word_offset + 1] << 8));
}

// Writes matching user numbers in ascending order; `users` must have room for tele_user_slots of
// them. It knows nothing of who is on line, so channel 0 also gives the users never placed
// anywhere.
int users_on_tele_channel(uint16_t channel, int16_t* users) {
  int count = 0;
  for (int u = 0; u < tele_user_slots; ++u) {
    const uint8_t* element = user_elements + u * element_bytes;
    if (element[tele_channel_word_offset] == (channel & 0xFF) &&
        element[tele_channel_word_offset + 1] == (channel >> 8))
      users[count++] = static_cast<int16_t>(u);
  }
  return count;
}

bool set_tele_channel_name(int channel, const std::string& name) {
  if (channel < 0 || channel >= tele_channel_records) return false;
  char* record = reinterpret_cast<char*>(channel_table + channel * tele_channel_bytes);
  // Clearing first removes the rest of a longer old name and leaves the last byte zero, which ends
  // a name that strncpy() cuts to fit.
  std::memset(record, 0, tele_channel_bytes);
  std::strncpy(record, name.c_str(), tele_channel_bytes - 1);
  return true;
}

}  // namespace emu
