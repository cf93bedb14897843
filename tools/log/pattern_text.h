// What a --grep expression asks of the text it matches, read from the
// expression itself, and a fast search for plain text: both let the tool
// pass over lines that cannot match without running the expression.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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
// sure (alternatives at the top level, flags, quoted text).
std::string required_text(std::string_view pattern);
// For each alternative at the expression's top level ("buy|sell"), the
// text every match of it holds; empty when one of them has none of at
// least `shortest` characters.
std::vector<std::string> required_texts(std::string_view pattern, size_t shortest);

// Finds plain text by looking for its rarest byte and comparing the rest.
class text_search {
 public:
  explicit text_search(std::string text);
  // The first place the text stands in `in`; null when it does not.
  const char* find(std::string_view in) const;

 private:
  std::string text_;
  size_t rare_;  // where its rarest byte is
};

// The first place any of several texts stands. Successive calls on one
// block of text, each starting further on, reuse what earlier calls found
// beyond their start, so that a rare text is not looked for again from
// every place a common one stood.
class any_text_search {
 public:
  explicit any_text_search(const std::vector<std::string>& texts);
  // `block` tells blocks apart: a new number means new text.
  const char* find(std::string_view in, unsigned long long block) const;

 private:
  std::vector<text_search> searches_;
  mutable std::vector<const char*> found_;  // by search; null: not before the block's end
  mutable unsigned long long block_ = ~0ULL;
  mutable const char* block_end_ = nullptr;
};

}  // namespace vlog
