// What a --grep expression asks of the text it matches, read from the
// expression itself, and a fast search for plain text: both let the tool
// pass over lines that cannot match without running the expression.
#pragma once

#include <string>
#include <string_view>

namespace vlog {

// Whether the expression may assert where a text starts or ends (^ $ \A \z)
// outside a character class, or quotes text (\Q) this scan cannot follow.
// Errs towards yes.
bool may_anchor(std::string_view pattern);
// Whether the expression holds none of RE2's special characters, so that
// it matches exactly itself.
bool is_plain_text(std::string_view pattern);
// A run of plain text that every match of the (case-sensitive) expression
// holds, the longest one found; "" when the scan finds none or cannot be
// sure (alternatives, flags, escapes).
std::string required_text(std::string_view pattern);

// Finds plain text by looking for its rarest byte and comparing the rest.
class text_search {
 public:
  explicit text_search(std::string text);
  // The first place the text stands in `in`; null when it does not.
  const char* find(std::string_view in) const;
  bool in(std::string_view text) const { return find(text) != nullptr; }

 private:
  std::string text_;
  size_t rare_;  // where its rarest byte is
};

}  // namespace vlog
