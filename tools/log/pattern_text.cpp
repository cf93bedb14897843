/*
 * Picks literal text out of a regular expression, and finds such text quickly in large blocks.
 * may_anchor, is_plain_text, required_text and required_texts look only at the pattern and step
 * over its escapes and classes without compiling it. An empty result from required_text or
 * required_texts means that no usable text was found. text_search looks for one text by its rarest
 * byte, and any_text_search runs several of these and remembers where each last matched, so that
 * repeated calls moving forward through a block don't search the same bytes again.
 */
#include "tools/log/pattern_text.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace vlog {
namespace {

// The index just past the character class that opens at `open` ("[").
size_t past_class(std::string_view pattern, size_t open) {
  size_t i = open + 1;
  if (i < pattern.size() && pattern[i] == '^') ++i;
  if (i < pattern.size() && pattern[i] == ']') ++i;  // a "]" first is a member
  for (; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      ++i;
    } else if (pattern[i] == ']') {
      return i + 1;
    }
  }
  return pattern.size();
}

// The index just past the escape that starts at `backslash`: \x82 and
// \x{82}, \pL and \p{Greek}, octal \123, or one character.
size_t past_escape(std::string_view pattern, size_t backslash) {
  size_t i = backslash + 1;
  if (i >= pattern.size()) return pattern.size();
  const char kind = pattern[i++];
  const bool braced = i < pattern.size() && pattern[i] == '{';
  if ((kind == 'x' || kind == 'p' || kind == 'P') && braced)
    return std::min(pattern.find('}', i), pattern.size() - 1) + 1;
  if (kind == 'x') {
    for (int digits = 0;
         digits < 2 && i < pattern.size() && std::isxdigit(static_cast<unsigned char>(pattern[i]));
         ++digits)
      ++i;
  } else if (kind == 'p' || kind == 'P') {
    ++i;
  } else if (kind >= '0' && kind <= '7') {
    for (int digits = 0; digits < 2 && i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '7';
         ++digits)
      ++i;
  }
  // A pattern that ends in \p has moved the index one past the end, so it is brought back.
  return std::min(i, pattern.size());
}

// How common a byte is in what callers type, lowest for the rarest.
int commonness(unsigned char c) {
  constexpr std::string_view by_frequency = " etaoinshrdlcumwfgypbvkjxqz";
  if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
  const size_t rank = by_frequency.find(static_cast<char>(c));
  if (rank != std::string_view::npos) return 100 - static_cast<int>(rank);
  if (c >= '0' && c <= '9') return 60;
  return c < 0x80 ? 50 : 10;
}

}  // namespace

bool may_anchor(std::string_view pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      // \Q counts as well, because the text it quotes is not read here.
      if (i + 1 < pattern.size() && std::strchr("AzQ", pattern[i + 1]) != nullptr) return true;
      ++i;
    } else if (c == '^' || c == '$') {
      return true;
    } else if (c == '[') {
      // One less than the index past the class, since the loop adds one. A "^" that negates a
      // class is thereby not taken for an anchor.
      i = past_class(pattern, i) - 1;
    }
  }
  return false;
}

bool is_plain_text(std::string_view pattern) {
  return !pattern.empty() && pattern.find_first_of("\\^$.|?*+()[]{}") == std::string_view::npos;
}

// Walks the expression's top level: plain characters build a run; anything
// else ends it, and a character that a quantifier may repeat zero times
// leaves the run first. Groups are passed over whole.
std::string required_text(std::string_view pattern) {
  // "(?" can bring in flags that change how the rest matches, and \Q makes special characters
  // plain. Neither is followed here, so no text is claimed.
  if (pattern.find("(?") != std::string_view::npos || pattern.find("\\Q") != std::string_view::npos)
    return "";
  std::string best, run;
  const auto end_run = [&] {
    // Only a longer run replaces the best, so the first of two equal ones stays.
    if (run.size() > best.size()) best = run;
    run.clear();
  };
  int depth = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      end_run();
      i = past_escape(pattern, i) - 1;
    } else if (c == '[') {
      end_run();
      i = past_class(pattern, i) - 1;
    } else if (c == '(') {
      end_run();
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == '|' && depth == 0) {
      // Either side may match alone, so no single text is needed by both; required_texts handles
      // this case.
      return "";
    } else if (c == '*' || c == '?' || c == '{') {
      // "colou?r" has the run "colou" here, drops the "u" and keeps "colo". A count such as {2} is
      // treated the same way, which only shortens the text.
      if (!run.empty()) run.pop_back();
      end_run();
      if (c == '{') i = std::min(pattern.find('}', i), pattern.size());
    } else if (c == '+' || c == '.' || c == '^' || c == '$') {
      // A "+" needs its character at least once, so it stays, but more may follow it: "ab+c" gives
      // "ab" and then a new run "c".
      end_run();
    } else if (depth == 0 && static_cast<unsigned char>(c) >= 0x20 &&
               static_cast<unsigned char>(c) < 0x7F) {
      run.push_back(c);
    } else {
      // Text inside a group, control bytes and bytes outside ASCII are not collected, so
      // "ab(cd)ef" gives "ab".
      end_run();
    }
  }
  end_run();
  return best;
}

std::vector<std::string> required_texts(std::string_view pattern, size_t shortest) {
  std::vector<std::string> texts;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i <= pattern.size(); ++i) {
    // A "|" is imagined after the end, so the last alternative goes through the same branch as the
    // others.
    const char c = i < pattern.size() ? pattern[i] : '|';
    if (c == '\\') {
      i = past_escape(pattern, i) - 1;
    } else if (c == '[') {
      i = past_class(pattern, i) - 1;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == '|' && depth == 0) {
      std::string text = required_text(pattern.substr(start, i - start));
      // One alternative without a long enough text spoils the whole list, since its matches would
      // be missed. With a shortest of 3, "carrier|abort" gives both words but "carrier|a" gives
      // none.
      if (text.size() < shortest) return {};
      texts.push_back(std::move(text));
      start = i + 1;
    }
  }
  return texts;
}

// Remembers the index of the least common byte, the first one on a tie: 2 for "lazy", because of
// the "z". memchr then stops less often on false starts.
text_search::text_search(std::string text) : text_(std::move(text)), rare_(0) {
  for (size_t i = 1; i < text_.size(); ++i) {
    if (commonness(static_cast<unsigned char>(text_[i])) <
        commonness(static_cast<unsigned char>(text_[rare_])))
      rare_ = i;
  }
}

const char* text_search::find(std::string_view in) const {
  // An empty text is found at the very start, and a text longer than the input can't be there.
  if (in.size() < text_.size() || text_.empty()) return text_.empty() ? in.data() : nullptr;
  const char rare_byte = text_[rare_];
  const char* p = in.data() + rare_;
  // Just past the last place where the rare byte can stand with the rest of the text still
  // fitting. For "lazy" in 10 bytes this is offset 9, as a "z" at 8 ends the match at 10.
  const char* const last = in.data() + in.size() - (text_.size() - rare_) + 1;
  while (p < last) {
    p = static_cast<const char*>(std::memchr(p, rare_byte, static_cast<size_t>(last - p)));
    if (p == nullptr) return nullptr;
    if (std::memcmp(p - rare_, text_.data(), text_.size()) == 0) return p - rare_;
    ++p;
  }
  return nullptr;
}

any_text_search::any_text_search(const std::vector<std::string>& texts)
    : found_(texts.size(), nullptr) {
  for (const std::string& t : texts) searches_.emplace_back(t);
}

// Within one block and end, `in` must only move forward, as the remembered places rely on it. The
// method is const but updates them, so threads can't share one object.
const char* any_text_search::find(std::string_view in, unsigned long long block) const {
  const char* const end = in.data() + in.size();
  // A different end also discards the places, because a text not found before the old end may lie
  // after it.
  const bool same_block = block == block_ && end == block_end_;
  block_ = block;
  block_end_ = end;
  const char* first = nullptr;
  for (size_t i = 0; i < searches_.size(); ++i) {
    // A place found before is still the next one while it lies ahead; none
    // found before the block's end stays none.
    if (!same_block || (found_[i] != nullptr && found_[i] < in.data()))
      found_[i] = searches_[i].find(in);
    // The lowest address wins. With places at 500 and 120 and a start at 200, only the second text
    // is searched again before the two are compared.
    if (found_[i] != nullptr && (first == nullptr || found_[i] < first)) first = found_[i];
  }
  return first;
}

}  // namespace vlog
