// The --grep expression runs on the data field alone. To pass quickly over
// lines it cannot match, whole blocks of lines are searched first: for the
// expression when it is plain text, for text every match of it holds, or
// for the expression itself, since a match in the data is a match in its
// line as long as the expression asserts nothing about where the text
// starts or ends.
#include "tools/log/filter.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstring>

#include "tools/log/pattern_text.h"

namespace vlog {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool same_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

bool holds_letters(std::string_view text, std::string_view part) {
  return std::search(text.begin(), text.end(), part.begin(), part.end(),
                     [](char x, char y) { return lower(x) == lower(y); }) != text.end();
}

RE2::Options options_for(bool ignore_case, bool never_newline) {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);  // the log's bytes, one character each
  o.set_case_sensitive(!ignore_case);
  o.set_never_nl(never_newline);
  o.set_log_errors(false);
  o.set_max_mem(64 << 20);
  return o;
}

}  // namespace

entry_filter::entry_filter() = default;
entry_filter::~entry_filter() = default;

bool entry_filter::set(const filter_options& options, std::string* error) {
  options_ = options;
  grep_.reset();
  prefilter_.reset();
  texts_.reset();
  plain_ = false;
  if (!options.grep) return true;
  grep_ = std::make_unique<RE2>(*options.grep, options_for(options.ignore_case, false));
  if (!grep_->ok()) {
    *error = "--grep: " + grep_->error();
    return false;
  }
  // The usual search, a word or two, goes by a plain text search instead
  // of the expression machine.
  const std::string& pattern = *options.grep;
  plain_ = !options.ignore_case && is_plain_text(pattern);
  const std::vector<std::string> required = plain_ ? std::vector<std::string>{pattern}
                                            : options.ignore_case ? std::vector<std::string>{}
                                                                  : required_texts(pattern, 2);
  if (!required.empty()) {
    texts_.emplace(required);
  } else if (!may_anchor(pattern)) {
    prefilter_ = std::make_unique<RE2>(pattern, options_for(options.ignore_case, true));
    if (!prefilter_->ok()) prefilter_.reset();
  }
  return true;
}

bool entry_filter::keeps(const log_entry& entry) const {
  const filter_options& o = options_;
  if (o.user &&
      !(o.exact_user ? same_letters(entry.user, *o.user) : holds_letters(entry.user, *o.user)))
    return false;
  if (!o.channels.empty() &&
      std::find(o.channels.begin(), o.channels.end(), entry.channel) == o.channels.end())
    return false;
  if (!o.statuses.empty() || !o.kinds.empty()) {
    const bool status =
        std::find(o.statuses.begin(), o.statuses.end(), entry.status) != o.statuses.end();
    if (!status && std::find(o.kinds.begin(), o.kinds.end(), kind_of(entry)) == o.kinds.end())
      return false;
  }
  if (o.since || o.until_before) {
    const moment at = entry_moment(entry.date, entry.time);
    if ((o.since && at < *o.since) || (o.until_before && at >= *o.until_before)) return false;
  }
  if (plain_) return entry.data.find(*o.grep) != std::string_view::npos;
  return !grep_ || RE2::PartialMatch(entry.data, *grep_);
}

size_t entry_filter::next_candidate(std::string_view lines, unsigned long long block) const {
  size_t at = 0;
  if (texts_) {
    const char* found = texts_->find(lines, block);
    if (found == nullptr) return lines.size();
    at = static_cast<size_t>(found - lines.data());
  } else {
    re2::StringPiece match;
    if (!prefilter_->Match(lines, 0, lines.size(), RE2::UNANCHORED, &match, 1)) return lines.size();
    at = static_cast<size_t>(match.data() - lines.data());
  }
  if (at == 0) return 0;
  const void* newline = ::memrchr(lines.data(), '\n', at);
  return newline == nullptr
             ? 0
             : static_cast<size_t>(static_cast<const char*>(newline) - lines.data()) + 1;
}

}  // namespace vlog
