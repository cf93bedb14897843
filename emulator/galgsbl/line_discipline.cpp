// The line discipline: typing, rub-out, line ends, the line limit, echo and
// type-ahead, the caller's letters, and the output abort.
#include "emulator/galgsbl/line_discipline.h"

#include <cstring>
#include <string>
#include <string_view>

#include "emulator/charset/caller_text.h"
#include "emulator/serial_control.h"

namespace galgsbl {

static_assert(emu::input_line_limit < line_size, "a line and its terminator fit");

namespace {

constexpr unsigned char ctrl_o = 15, ctrl_x = 24, backspace = 8, del = 127;

}  // namespace

void line_discipline::echo(const char* bytes, size_t count) {
  if (echo_ && !client_echoes_) channel_.echo_out(bytes, count);
}

// Type-ahead: what a caller types while earlier lines wait for the host is
// echoed only once the host has taken those lines, with the echo the host
// asked for by then. So a password typed right behind its user-ID is never
// echoed, though echo was still on when it arrived.
void line_discipline::echo_held_typing() {
  if (echoed_ < typed_) echo(typing_ + echoed_, typed_ - echoed_);
  echoed_ = typed_;
}

void line_discipline::echo_typed_ahead(const char* line, size_t length) {
  echo(line, length);
  echo("\r\n", 2);
}

void line_discipline::to_host_letters(char* line) {
  const std::string_view typed(line);
  if (code_ == letters::cp437 || !charset::beyond_ascii(typed)) return;
  std::string host_letters;
  const bool utf8 = charset::utf8_to_cp437(typed, &host_letters);
  if (code_ == letters::unknown) code_ = utf8 ? letters::utf8 : letters::cp437;
  if (!utf8) return;
  std::memcpy(line, host_letters.c_str(), host_letters.size() + 1);
  explicit_bzero(host_letters.data(), host_letters.size());
}

void line_discipline::end_of_line() {
  typing_[typed_] = '\0';
  const bool held = channel_.lines_waiting();
  if (!held) echo("\r\n", 2);
  channel_.line_ended(typing_, held);
  explicit_bzero(typing_, sizeof typing_);
  typed_ = echoed_ = 0;
  overflowed_ = false;
}

void line_discipline::rub_out() {
  if (typed_ == 0) return;
  // A UTF-8 terminal shows a letter of several bytes in one column.
  const size_t letter =
      code_ == letters::cp437 ? 1 : charset::last_character_length({typing_, typed_});
  typed_ -= letter;
  explicit_bzero(typing_ + typed_, letter);
  if (echoed_ > typed_) {  // the character rubbed out was shown
    echoed_ = typed_;
    echo("\b \b", 3);
  }
}

void line_discipline::typed_byte(unsigned char byte) {
  const bool after_cr = after_cr_;
  after_cr_ = false;
  switch (byte) {
    case '\r':
      after_cr_ = true;
      end_of_line();
      return;
    case '\n':
      if (!after_cr) end_of_line();
      return;
    case backspace:
    case del:
      rub_out();
      return;
    case ctrl_o:
    case ctrl_x:
      channel_.discard_output();
      channel_.report(status_output_aborted);
      return;
    default:
      break;
  }
  if (byte < 32) return;  // NUL and the other control bytes
  if (typed_ >= emu::input_line_limit) {
    if (!overflowed_) channel_.report(status_input_overflow);
    overflowed_ = true;
    return;
  }
  type_letters(&byte, 1);
}

// How many of `bytes` are letters typed into the line (neither a control
// byte nor DEL) that fit before its limit: such a run changes nothing but the
// line and its echo, so it is typed at once.
size_t line_discipline::letters_run(const unsigned char* bytes, size_t count) const {
  const size_t room = typed_ < emu::input_line_limit ? emu::input_line_limit - typed_ : 0;
  size_t n = 0;
  while (n < count && n < room && bytes[n] >= 32 && bytes[n] != del) ++n;
  return n;
}

void line_discipline::type_letters(const unsigned char* bytes, size_t count) {
  after_cr_ = false;
  std::memcpy(typing_ + typed_, bytes, count);
  typed_ += count;
  if (channel_.lines_waiting()) return;  // echoed once the host takes them
  echo(reinterpret_cast<const char*>(bytes), count);
  echoed_ = typed_;
}

// Room is checked before every byte that may end a line or report: each
// ends at most one line and reports at most one status. A run of letters
// does neither.
size_t line_discipline::type(const unsigned char* bytes, size_t count) {
  size_t i = 0;
  while (i < count && channel_.room()) {
    const size_t run = letters_run(bytes + i, count - i);
    if (run > 0) {
      type_letters(bytes + i, run);
      i += run;
      continue;
    }
    typed_byte(bytes[i]);
    ++i;
  }
  return i;
}

void line_discipline::reset() {
  explicit_bzero(typing_, sizeof typing_);
  typed_ = echoed_ = 0;
  overflowed_ = after_cr_ = client_echoes_ = false;
  echo_ = true;
  code_ = letters::unknown;
}

}  // namespace galgsbl
