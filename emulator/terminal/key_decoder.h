// Terminal input to PC BIOS key codes: libtermkey reads the terminal's
// sequences for the terminal type, and one table maps what it found to the
// 16-bit code the console's screens expect (emulator/keys.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

struct TermKey;

namespace term {

class key_decoder {
 public:
  // `terminal` is the TERM to read key sequences for; `esc_delay_ms` how long
  // an incomplete sequence (a lone Esc, or one split by the line) waits for
  // the rest before it is taken as it stands.
  key_decoder(const char* terminal, int esc_delay_ms);
  ~key_decoder();
  key_decoder(const key_decoder&) = delete;
  key_decoder& operator=(const key_decoder&) = delete;

  // False when libtermkey could not be set up (the reason in error()).
  bool ready() const { return keys_ != nullptr; }
  const std::string& error() const { return error_; }

  // Bytes read from the terminal at `now_ms` (a steady clock, milliseconds).
  void push(const char* bytes, size_t count, int64_t now_ms);
  // The next key's code, if one is complete at `now_ms` (a steady clock in
  // milliseconds): true and the code.
  // Keys with no BIOS code are skipped.
  bool next(int64_t now_ms, uint16_t* code);
  // True while a sequence's start waits for its rest or for its delay to
  // end: next() has a key for it then.
  bool waiting() const { return !held_.empty() || waiting_since_ >= 0; }

 private:
  void take(bool force);                       // decoded keys into decoded_
  void feed(const char* bytes, size_t count);  // bytes into libtermkey
  void expire(int64_t now_ms);                 // what waited its delay, as it stands
  static size_t held_suffix(const std::string& data);

  TermKey* keys_ = nullptr;
  std::string error_;
  int esc_delay_ms_;
  int64_t waiting_since_ = -1;    // when an incomplete sequence was first seen
  std::deque<uint16_t> decoded_;  // keys decoded but not yet taken
  std::string held_;              // a sequence's start not given to libtermkey yet
  int64_t held_since_ = 0;
};

}  // namespace term
