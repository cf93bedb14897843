// The console keyboard's BIOS key codes (host/majorbbs.h) by name. One table
// for every console of the host program.
#pragma once

#include <cctype>
#include <cstdint>
#include <string_view>

#include "host/majorbbs.h"

namespace emu {

// Ctrl-C as the PC keyboard gives it: its ASCII code, no scan code. The host's
// own terminal console takes it as a key, not as SIGINT.
inline constexpr uint16_t key_ctrl_c = 0x0003;

struct key_name {
  const char* name;
  uint16_t code;
};

inline constexpr key_name key_names[] = {
    {"ESC", key_escape},     {"ENTER", key_enter},
    {"TAB", key_tab},        {"BACKSPACE", key_backspace},
    {"SPACE", key_space},    {"F1", key_f1},
    {"F2", key_f2},          {"F3", key_f3},
    {"F4", key_f4},          {"F5", key_f5},
    {"F6", key_f6},          {"F7", key_f7},
    {"F8", key_f8},          {"F9", key_f9},
    {"F10", key_f10},        {"UP", key_up},
    {"DOWN", key_down},      {"LEFT", key_left},
    {"RIGHT", key_right},    {"PGUP", key_page_up},
    {"PGDN", key_page_down}, {"HOME", key_home},
    {"END", key_end},        {"INSERT", key_insert},
    {"DELETE", key_delete},  {"ALT-A", key_alt_a},
    {"ALT-B", key_alt_b},    {"ALT-C", key_alt_c},
    {"ALT-D", key_alt_d},    {"ALT-E", key_alt_e},
    {"ALT-F", key_alt_f},    {"ALT-G", key_alt_g},
    {"ALT-H", key_alt_h},    {"ALT-I", key_alt_i},
    {"ALT-J", key_alt_j},    {"ALT-K", key_alt_k},
    {"ALT-L", key_alt_l},    {"ALT-M", key_alt_m},
    {"ALT-N", key_alt_n},    {"ALT-O", key_alt_o},
    {"ALT-P", key_alt_p},    {"ALT-Q", key_alt_q},
    {"ALT-R", key_alt_r},    {"ALT-S", key_alt_s},
    {"ALT-T", key_alt_t},    {"ALT-U", key_alt_u},
    {"ALT-V", key_alt_v},    {"ALT-W", key_alt_w},
    {"ALT-X", key_alt_x},    {"ALT-Y", key_alt_y},
    {"ALT-Z", key_alt_z},    {"CTRL-C", key_ctrl_c},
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

// The letter of an ALT-letter code, in lower case; 0 for any other code.
inline char letter_of_alt_code(uint16_t code) {
  for (char letter = 'a'; letter <= 'z'; ++letter)
    if (alt_letter_code(letter) == code) return letter;
  return 0;
}

}  // namespace emu
