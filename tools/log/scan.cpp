#include "tools/log/scan.h"

namespace vlog {
namespace {

void take_line(std::string_view line, bool cut, long long number, const scan_target& target) {
  log_entry entry;
  const char* why = "line longer than 64 KiB";
  const line_type type = cut ? line_type::damaged : parse_line(line, &entry, &why);
  if (type == line_type::damaged) {
    target.damage.damaged(target.file, number, why);
  } else if (type == line_type::entry) {
    if (target.witness != nullptr) target.witness->see(&entry);
    if (!target.filter.keeps(entry)) return;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    target.sink.take(entry, line);
  }
}

}  // namespace

void damage_reporter::damaged(const std::string& file, long long line_number, const char* why) {
  if (file != file_) {
    file_ = file;
    in_file_ = 0;
  }
  ++total_;
  if (++in_file_ <= most_) {
    std::fprintf(to_, "vantor-log: %s line %lld: %s; skipped\n", file.c_str(), line_number, why);
  }
}

void damage_reporter::file_done(const std::string& file) {
  if (file == file_ && in_file_ > most_) {
    std::fprintf(to_, "vantor-log: %s: %lld more damaged lines skipped\n", file.c_str(),
                 in_file_ - most_);
  }
  // Forgetting the name makes a later pass over the same file count from zero.
  file_.clear();
  in_file_ = 0;
}

void scan_complete_lines(line_source& source, const scan_target& target) {
  for (;;) {
    if (target.witness == nullptr && target.filter.can_prefilter()) {
      const std::string_view lines = source.buffered_lines();
      const size_t candidate = target.filter.next_candidate(lines, source.block_number());
      source.skip(candidate);
      if (candidate == lines.size() && !lines.empty()) continue;
    }
    std::string_view line;
    bool cut = false;
    if (!source.next(&line, &cut)) return;
    take_line(line, cut, source.line_number(), target);
  }
}

void scan_unfinished_line(line_source& source, const scan_target& target) {
  std::string_view line;
  if (source.take_unfinished(&line)) take_line(line, false, source.line_number(), target);
}

}  // namespace vlog
