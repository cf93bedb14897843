#include "emulator/caller_screen/vterm_input_guard.h"

namespace caller_screen {
namespace {

// No sequence means anything by a 17th parameter.
constexpr int most_separators = 15;
constexpr std::string_view replacement = "\xef\xbf\xbd";  // U+FFFD

// A UTF-8 sequence's length by its first byte; 0 for one that begins none.
int sequence_length(unsigned char lead) {
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  return 0;
}

// Whether `c` may be byte `index` of the sequence `lead` begins: no
// overlong form, no surrogate, nothing past U+10FFFF.
bool continues(unsigned char lead, int index, char byte) {
  const auto c = static_cast<unsigned char>(byte);
  unsigned char least = 0x80, most = 0xbf;
  if (index == 1 && lead == 0xe0) least = 0xa0;
  if (index == 1 && lead == 0xed) most = 0x9f;
  if (index == 1 && lead == 0xf0) least = 0x90;
  if (index == 1 && lead == 0xf4) most = 0x8f;
  return c >= least && c <= most;
}

bool is_c1(unsigned char lead, char second) {
  return lead == 0xc2 && static_cast<unsigned char>(second) <= 0x9f;
}

}  // namespace

// Where an ASCII byte leaves the sequence being read, as libvterm reads it;
// true for a separator past the most.
bool vterm_input_guard::drops(unsigned char c) {
  const bool cancels = c == 0x18 || c == 0x1a;  // CAN, SUB
  if (c == 0x1b) {
    sequence_ = sequence::after_escape;
  } else if (sequence_ == sequence::after_escape) {
    // libvterm ends an escape at its final byte only: controls, NUL, DEL,
    // intermediates and letters past ASCII between ESC and [ (ESC , [) are
    // acted on or skipped, and the sequence begins all the same.
    if (c == '[') {
      sequence_ = sequence::parameters;
      separators_ = 0;
    } else if (cancels || (c >= 0x30 && c <= 0x7e)) {
      sequence_ = sequence::outside;
    }
  } else if (sequence_ == sequence::parameters) {
    // Counted on to the final byte, though libvterm may end the sequence
    // sooner: then separators of text are left out, none let through.
    if (c == ';' || c == ':') return ++separators_ > most_separators;
    if (cancels || (c >= 0x40 && c <= 0x7e)) sequence_ = sequence::outside;
  }
  return false;
}

// The rest of a sequence the last bytes ended inside: how many of these it
// takes.
size_t vterm_input_guard::finish_partial(std::string_view bytes, std::string* out) {
  if (partial_length_ == 0) return 0;
  const auto lead = static_cast<unsigned char>(partial_[0]);
  const int length = sequence_length(lead);
  size_t taken = 0;
  while (partial_length_ < length && taken < bytes.size() &&
         continues(lead, partial_length_, bytes[taken]))
    partial_[partial_length_++] = bytes[taken++];
  if (partial_length_ < length && taken == bytes.size()) return taken;
  if (partial_length_ < length)
    out->append(replacement);
  else if (!is_c1(lead, partial_[1]))
    out->append(partial_, static_cast<size_t>(length));
  partial_length_ = 0;
  return taken;
}

void vterm_input_guard::pass(std::string_view bytes, std::string* out) {
  size_t at = finish_partial(bytes, out);
  size_t from = at;  // the run of bytes passed as they are
  while (at < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[at]);
    if (c < 0x80) {
      if (drops(c)) {
        out->append(bytes.substr(from, at - from));
        from = at + 1;
      }
      ++at;
      continue;
    }
    const int length = sequence_length(c);
    int have = 1;
    while (have < length && at + have < bytes.size() && continues(c, have, bytes[at + have]))
      ++have;
    if (have == length && !is_c1(c, bytes[at + 1])) {
      at += static_cast<size_t>(length);
      continue;
    }
    out->append(bytes.substr(from, at - from));
    if (have < length && at + have == bytes.size()) {
      bytes.copy(partial_, static_cast<size_t>(have), at);
      partial_length_ = have;
      return;
    }
    if (have < length || length == 0) out->append(replacement);
    at += static_cast<size_t>(have);
    from = at;
  }
  out->append(bytes.substr(from));
}

}  // namespace caller_screen
