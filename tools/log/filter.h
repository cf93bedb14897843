// Which entries a query keeps: every filter given must hold.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/log/entry.h"
#include "tools/log/kind.h"
#include "tools/log/pattern_text.h"
#include "tools/log/stamp.h"

namespace re2 {
class RE2;
}

namespace vlog {

// Everything in the log's own bytes (code page 437).
struct filter_options {
  std::optional<std::string> user;  // part of the user-ID, or all of it with exact_user
  bool exact_user = false;
  std::vector<uint16_t> channels;  // any of them
  std::vector<int16_t> statuses;   // any of them, or any of `kinds`
  std::vector<entry_kind> kinds;
  std::optional<moment> since;         // from this moment on
  std::optional<moment> until_before;  // up to just before this moment
  std::optional<std::string> grep;     // a regular expression on the data
  bool ignore_case = false;            // for grep
};

class entry_filter {
 public:
  // False with `error` when the regular expression is not one.
  bool set(const filter_options& options, std::string* error);
  bool keeps(const log_entry& entry) const;
  // Whether the filter keeps entries by their kind.
  bool uses_kinds() const { return !options_.kinds.empty(); }
  std::optional<moment> since() const { return options_.since; }
  // Whether a line might hold an entry whose data matches --grep: a line
  // for which this is false never passes `keeps`. Only meaningful while
  // `can_prefilter` is true.
  bool can_prefilter() const { return prefilter_ || texts_; }
  // The start of the first of `lines` (whole lines, each with its "\n")
  // that the expression matches anywhere; lines.size() when there is none.
  // `block` is the source's block number (see line_source).
  size_t next_candidate(std::string_view lines, unsigned long long block) const;

  entry_filter();
  ~entry_filter();

 private:
  filter_options options_;
  std::unique_ptr<re2::RE2> grep_;
  std::unique_ptr<re2::RE2> prefilter_;
  // Text every match holds (one text per alternative); when the expression
  // is `plain`, the text it matches.
  std::optional<any_text_search> texts_;
  bool plain_ = false;
};

}  // namespace vlog
