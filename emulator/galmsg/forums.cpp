// The forums' records, each with its name at forum_name_offset. A forum
// number with no record gives an empty record rather than nothing.
#include <cstring>

#include "emulator/tele_control.h"
#include "host/galmsg.h"

namespace {
constexpr int record_bytes = forum_name_offset + forum_name_bytes;

uint8_t records[forum_records][record_bytes];
const uint8_t empty_record[record_bytes] = {};
}  // namespace

extern "C" const uint8_t* forum_record(int16_t forum_number) {
  if (forum_number < 0 || forum_number >= forum_records) return empty_record;
  return records[forum_number];
}

namespace emu {

bool set_forum_name(int forum, const std::string& name) {
  if (forum < 0 || forum >= forum_records) return false;
  char* text = reinterpret_cast<char*>(records[forum] + forum_name_offset);
  std::memset(text, 0, forum_name_bytes);
  std::strncpy(text, name.c_str(), forum_name_bytes - 1);
  return true;
}

const char* forum_name(int forum) {
  if (forum < 1 || forum >= forum_records) return "";
  return reinterpret_cast<const char*>(records[forum] + forum_name_offset);
}

}  // namespace emu
