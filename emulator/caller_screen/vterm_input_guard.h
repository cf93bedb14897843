// What libvterm 0.1.4 is given of a caller's output: the same bytes, less
// what would break it. It writes a control sequence's 17th parameter past
// its array of 16, so separators past the 15th are left out; and it draws
// a C1 control (U+0080 to U+009F) as a letter of width -1, taking the cursor
// off the screen, and carries half a UTF-8 sequence across controls, so it
// is given whole, valid sequences only: C1 controls are left out, and what
// is not UTF-8 becomes U+FFFD, as a terminal shows it.
#pragma once

#include <string>
#include <string_view>

namespace caller_screen {

class vterm_input_guard {
 public:
  // Appends to `out` what libvterm may read of `bytes`, the next of the
  // output; a UTF-8 sequence these end inside is kept for the next.
  void pass(std::string_view bytes, std::string* out);

 private:
  enum class sequence { outside, after_escape, parameters };
  bool drops(unsigned char ascii);
  size_t finish_partial(std::string_view bytes, std::string* out);

  sequence sequence_ = sequence::outside;
  int separators_ = 0;
  char partial_[4] = {};
  int partial_length_ = 0;
};

}  // namespace caller_screen
