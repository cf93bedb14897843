// libtermkey over bytes the console reads itself: the instance never touches
// the terminal (no termios, no keypad mode), it only decodes what it is given.
#include "emulator/terminal/key_decoder.h"

#include <termkey.h>

#include "emulator/charset/cp437.h"
#include "emulator/keys.h"

namespace term {
namespace {

// ALT-a..ALT-z with bit 7 set: meta characters of an 8-bit terminal.
constexpr unsigned char meta_first = 0x80 | 'a';
constexpr unsigned char meta_last = 0x80 | 'z';

// The length of the UTF-8 sequence at data[at]: 0 when none starts there,
// or more than the bytes left when the text ends inside it.
size_t utf8_length(const std::string& data, size_t at) {
  const unsigned char lead = static_cast<unsigned char>(data[at]);
  const size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                        : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                       : 0;
  for (size_t i = 1; i < length && at + i < data.size(); ++i) {
    if ((static_cast<unsigned char>(data[at + i]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// An 8-bit terminal's meta characters become the "ESC letter" form that
// libtermkey reads as ALT-letter. A byte 0xE1..0xFA that starts valid
// UTF-8 is left alone: meta characters never follow one another as a
// valid sequence, since none of them is a continuation byte.
std::string with_meta_as_escape(const std::string& data) {
  std::string out;
  out.reserve(data.size());
  for (size_t at = 0; at < data.size();) {
    const unsigned char byte = static_cast<unsigned char>(data[at]);
    const size_t length = byte < 0x80 ? 1 : utf8_length(data, at);
    if (length > 0 && at + length <= data.size()) {
      out.append(data, at, length);
      at += length;
    } else if (byte >= meta_first && byte <= meta_last) {
      out += '\x1b';
      out += static_cast<char>(byte & 0x7F);
      ++at;
    } else {
      out += data[at++];
    }
  }
  return out;
}

uint16_t named(const char* name) {
  uint16_t code = 0;
  return emu::key_code_of(name, &code) ? code : 0;
}

uint16_t symbol_code(TermKeySym sym) {
  switch (sym) {
    case TERMKEY_SYM_BACKSPACE:
    case TERMKEY_SYM_DEL:  // the Backspace key of most terminals sends 0x7F
      return named("BACKSPACE");
    case TERMKEY_SYM_TAB:
      return named("TAB");
    case TERMKEY_SYM_ENTER:
    case TERMKEY_SYM_KPENTER:
      return named("ENTER");
    case TERMKEY_SYM_ESCAPE:
      return named("ESC");
    case TERMKEY_SYM_SPACE:
      return named("SPACE");
    case TERMKEY_SYM_UP:
      return named("UP");
    case TERMKEY_SYM_DOWN:
      return named("DOWN");
    case TERMKEY_SYM_LEFT:
      return named("LEFT");
    case TERMKEY_SYM_RIGHT:
      return named("RIGHT");
    case TERMKEY_SYM_PAGEUP:
      return named("PGUP");
    case TERMKEY_SYM_PAGEDOWN:
      return named("PGDN");
    case TERMKEY_SYM_HOME:
    case TERMKEY_SYM_FIND:
      return named("HOME");  // VT220 keypads: Find/Select
    case TERMKEY_SYM_END:
    case TERMKEY_SYM_SELECT:
      return named("END");
    case TERMKEY_SYM_INSERT:
      return named("INSERT");
    case TERMKEY_SYM_DELETE:
      return named("DELETE");
    default:
      return 0;
  }
}

// The BIOS code of a key libtermkey decoded; 0 for a key the PC keyboard has
// no code for here (mouse reports, unknown sequences, F11 and above, ALT with
// anything but a letter).
uint16_t bios_code_of(const TermKeyKey& key) {
  const bool alt = (key.modifiers & TERMKEY_KEYMOD_ALT) != 0;
  const bool ctrl = (key.modifiers & TERMKEY_KEYMOD_CTRL) != 0;
  switch (key.type) {
    case TERMKEY_TYPE_UNICODE: {
      const long cp = key.code.codepoint;
      const bool letter = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
      // xterm without "meta sends escape" sends ALT-letter as the letter with
      // bit 7 set, which UTF-8 carries as U+00E1..U+00FA: those letters mean
      // ALT, and a question on the main screen takes them back as letters.
      if (!alt && !ctrl && cp >= meta_first && cp <= meta_last) {
        return emu::alt_letter_code(static_cast<char>(cp & 0x7F));
      }
      if (alt) return letter ? emu::alt_letter_code(static_cast<char>(cp)) : 0;
      if (ctrl) {
        if (letter) return static_cast<uint16_t>(cp & 0x1F);
        if (cp >= '@' && cp <= '_') return static_cast<uint16_t>(cp - '@');  // ^@ ^[ ^\ ^] ^^ ^_
        return 0;
      }
      if (cp < 0 || cp > 0x10FFFF) return 0;
      const int byte = charset::cp437_from_code_point(static_cast<uint32_t>(cp));
      return byte < 0 ? 0 : static_cast<uint16_t>(byte);
    }
    case TERMKEY_TYPE_FUNCTION: {
      const int n = key.code.number;
      if (n >= 1 && n <= 10) return static_cast<uint16_t>(named("F1") + (n - 1) * 0x100);
      return 0;
    }
    case TERMKEY_TYPE_KEYSYM: {
      if (alt && key.code.sym != TERMKEY_SYM_ESCAPE) return 0;
      return symbol_code(key.code.sym);
    }
    default:
      return 0;
  }
}

}  // namespace

key_decoder::key_decoder(const char* terminal, int esc_delay_ms) : esc_delay_ms_(esc_delay_ms) {
  if (terminal == nullptr || *terminal == '\0') terminal = "xterm";
  keys_ = termkey_new_abstract(terminal, TERMKEY_FLAG_UTF8 | TERMKEY_FLAG_CONVERTKP);
  if (keys_ == nullptr) {
    error_ = std::string("cannot set up key decoding for TERM=") + terminal;
    return;
  }
  termkey_set_waittime(keys_, esc_delay_ms_);
}

key_decoder::~key_decoder() {
  if (keys_ != nullptr) termkey_destroy(keys_);
}

void key_decoder::take(bool force) {
  for (;;) {
    TermKeyKey key;
    TermKeyResult result = termkey_getkey(keys_, &key);
    if (result == TERMKEY_RES_AGAIN && force) result = termkey_getkey_force(keys_, &key);
    if (result != TERMKEY_RES_KEY) return;
    if (const uint16_t bios = bios_code_of(key)) decoded_.push_back(bios);
  }
}

void key_decoder::feed(const char* bytes, size_t count) {
  while (count > 0) {
    const size_t taken = termkey_push_bytes(keys_, bytes, count);
    if (taken != 0 && taken != static_cast<size_t>(-1)) {
      bytes += taken;
      count -= taken;
      continue;
    }
    // libtermkey's buffer is full: take its keys out to make room.
    const size_t before = decoded_.size();
    take(false);
    if (decoded_.size() == before) take(true);
    if (decoded_.size() == before) return;  // nothing can be decoded: drop the rest
  }
}

void key_decoder::expire(int64_t now_ms) {
  if (!held_.empty() && now_ms - held_since_ >= esc_delay_ms_) {
    const std::string rest = with_meta_as_escape(held_);
    feed(rest.data(), rest.size());
    held_.clear();
    take(true);
    waiting_since_ = -1;
  } else if (held_.empty() && waiting_since_ >= 0 && now_ms - waiting_since_ >= esc_delay_ms_) {
    take(true);
    waiting_since_ = -1;
  }
}

// libtermkey takes "ESC [ [" as a finished (unknown) CSI sequence, so the
// Linux console's F1-F5 ("ESC [ [ A".."E") would break wherever the line
// splits them. A chunk that ends in a start of that form is therefore held
// back until the rest comes or the Esc delay is over.
// A chunk that ends inside a UTF-8 sequence is held the same way: only the
// rest tells a letter from an 8-bit meta character.
size_t key_decoder::held_suffix(const std::string& data) {
  static const char* const starts[] = {"\x1b[[", "\x1b[", "\x1b"};
  for (const char* start : starts) {
    const std::string tail(start);
    if (data.size() >= tail.size() &&
        data.compare(data.size() - tail.size(), tail.size(), tail) == 0) {
      return tail.size();
    }
  }
  for (size_t back = 1; back <= 3 && back <= data.size(); ++back) {
    const size_t at = data.size() - back;
    if (utf8_length(data, at) > back) return back;
  }
  return 0;
}

void key_decoder::push(const char* bytes, size_t count, int64_t now_ms) {
  if (keys_ == nullptr || count == 0) return;
  expire(now_ms);
  const size_t was_held = held_.size();
  std::string data = held_;
  data.append(bytes, count);
  held_.clear();
  const size_t hold = held_suffix(data);
  const std::string ready = with_meta_as_escape(data.substr(0, data.size() - hold));
  feed(ready.data(), ready.size());
  if (hold > 0) {
    held_ = data.substr(data.size() - hold);
    // A hold that takes in bytes held before goes on from when they came.
    if (hold <= count || was_held == 0) held_since_ = now_ms;
  }
}

bool key_decoder::next(int64_t now_ms, uint16_t* code) {
  if (keys_ == nullptr) return false;
  expire(now_ms);
  for (;;) {
    if (!decoded_.empty()) {
      *code = decoded_.front();
      decoded_.pop_front();
      return true;
    }
    TermKeyKey key;
    const TermKeyResult result = termkey_getkey(keys_, &key);
    if (result == TERMKEY_RES_AGAIN) {
      if (waiting_since_ < 0) waiting_since_ = now_ms;
      return false;
    }
    waiting_since_ = -1;
    if (result != TERMKEY_RES_KEY) return false;
    if (const uint16_t bios = bios_code_of(key)) decoded_.push_back(bios);
  }
}

}  // namespace term
