// The console keyboard's BIOS key codes by name: a character key is its ASCII
// code, an extended key its scan code times 256 (ALT-letter: the letter's
// scan code). One table for every console of the host program.
#pragma once

#include <cctype>
#include <cstdint>
#include <string_view>

namespace emu {

struct key_name {
  const char* name;
  uint16_t code;
};

inline constexpr key_name key_names[] = {
    {"ESC", 27},       {"ENTER", 13},     {"TAB", 9},        {"BACKSPACE", 8},   {"SPACE", 32},
    {"F1", 0x3B00},    {"F2", 0x3C00},    {"F3", 0x3D00},    {"F4", 0x3E00},     {"F5", 0x3F00},
    {"F6", 0x4000},    {"F7", 0x4100},    {"F8", 0x4200},    {"F9", 0x4300},     {"F10", 0x4400},
    {"UP", 0x4800},    {"DOWN", 0x5000},  {"LEFT", 0x4B00},  {"RIGHT", 0x4D00},  {"PGUP", 0x4900},
    {"PGDN", 0x5100},  {"HOME", 0x4700},  {"END", 0x4F00},   {"INSERT", 0x5200}, {"DELETE", 0x5300},
    {"ALT-A", 0x1E00}, {"ALT-B", 0x3000}, {"ALT-C", 0x2E00}, {"ALT-D", 0x2000},  {"ALT-E", 0x1200},
    {"ALT-F", 0x2100}, {"ALT-G", 0x2200}, {"ALT-H", 0x2300}, {"ALT-I", 0x1700},  {"ALT-J", 0x2400},
    {"ALT-K", 0x2500}, {"ALT-L", 0x2600}, {"ALT-M", 0x3200}, {"ALT-N", 0x3100},  {"ALT-O", 0x1800},
    {"ALT-P", 0x1900}, {"ALT-Q", 0x1000}, {"ALT-R", 0x1300}, {"ALT-S", 0x1F00},  {"ALT-T", 0x1400},
    {"ALT-U", 0x1600}, {"ALT-V", 0x2F00}, {"ALT-W", 0x1100}, {"ALT-X", 0x2D00},  {"ALT-Y", 0x1500},
    {"ALT-Z", 0x2C00},
};

// The code of a key name, case not counted; false for an unknown name.
inline bool key_code_of(std::string_view name, uint16_t* code) {
  for (const key_name& k : key_names) {
    std::string_view known(k.name);
    if (known.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      same = std::toupper(static_cast<unsigned char>(name[i])) == known[i];
    }
    if (same) {
      *code = k.code;
      return true;
    }
  }
  return false;
}

// ALT with a letter (either case): the letter's scan code << 8; 0 otherwise.
inline uint16_t alt_letter_code(char letter) {
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  for (const key_name& k : key_names) {
    if (k.name[0] == 'A' && k.name[3] == '-' && k.name[4] == upper && k.name[5] == '\0') {
      return k.code;
    }
  }
  return 0;
}

}  // namespace emu
