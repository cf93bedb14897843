#include "tools/log/line_source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vlog {
line_source::line_source(int fd) : fd_(fd), buffer_(new char[capacity]) {}

// Moves what is left to the front and reads what fits after it; false when
// nothing more came.
bool line_source::fill() {
  if (begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  for (;;) {
    const ssize_t got = ::read(fd_, buffer_.get() + end_, capacity - end_);
    if (got > 0) {
      end_ += static_cast<size_t>(got);
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error_ = errno;
    return false;
  }
}

bool line_source::next(std::string_view* line, bool* cut) {
  for (;;) {
    char* start = buffer_.get() + begin_;
    char* newline = static_cast<char*>(std::memchr(start, '\n', end_ - begin_));
    if (newline != nullptr) {
      const size_t length = static_cast<size_t>(newline - start);
      begin_ += length + 1;
      if (skipping_) {
        skipping_ = false;
        continue;
      }
      ++line_number_;
      *cut = length > longest_line;
      *line = std::string_view(start, *cut ? longest_line : length);
      return true;
    }
    if (skipping_) {
      begin_ = end_;
    } else if (end_ - begin_ >= longest_line) {
      ++line_number_;
      *line = std::string_view(start, longest_line);
      *cut = true;
      skipping_ = true;
      begin_ = end_;
      return true;
    }
    if (!fill()) return false;
  }
}

std::string_view line_source::buffered_lines() {
  for (;;) {
    if (skipping_) return {};
    const char* start = buffer_.get() + begin_;
    const void* last = ::memrchr(start, '\n', end_ - begin_);
    if (last != nullptr) {
      return std::string_view(start,
                              static_cast<size_t>(static_cast<const char*>(last) - start) + 1);
    }
    if (end_ - begin_ >= longest_line || !fill()) return {};
  }
}

void line_source::skip(size_t bytes) {
  const char* start = buffer_.get() + begin_;
  line_number_ += std::count(start, start + bytes, '\n');
  begin_ += bytes;
}

bool line_source::take_unfinished(std::string_view* line) {
  const bool any = !skipping_ && end_ > begin_;
  if (any) {
    ++line_number_;
    *line = std::string_view(buffer_.get() + begin_, end_ - begin_);
  }
  skipping_ = false;
  begin_ = end_;
  return any;
}

}  // namespace vlog
