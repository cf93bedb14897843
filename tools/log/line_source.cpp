/*
 * Cuts a file descriptor's bytes into lines inside one fixed buffer, where begin_ and end_ bound
 * the bytes not yet handed out. A caller takes lines singly with next, or looks over a whole run
 * with buffered_lines and passes over part of it with skip; both ways move the same begin_ and
 * line number. When no complete line is left, fill moves the rest to the front and reads more,
 * which makes earlier views stale. While skipping_ is set, the tail of an overlong line is still
 * to be dropped, and only next does that.
 */
#include "tools/log/line_source.h"

#include <emmintrin.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vlog {
namespace {

// Sixteen bytes at a time with SSE2, which every x86-64 processor has: each
// byte lane counts its line ends (a match compares as -1) for up to 255
// rounds before the lanes are added up.
long long count_line_ends(std::string_view text) {
  const __m128i line_end = _mm_set1_epi8('\n');
  long long count = 0;
  size_t i = 0;
  while (i + 16 <= text.size()) {
    __m128i lanes = _mm_setzero_si128();
    // A lane grows by at most one a round, so 255 rounds just fit an unsigned byte; one more could
    // wrap it to 0.
    for (int round = 0; round < 255 && i + 16 <= text.size(); ++round, i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(bytes, line_end));
    }
    // This adds each half's eight lanes into a 64-bit part. A half is at most 8 * 255 = 2040, so
    // reading its low bits is enough.
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    count += _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
  }
  for (; i < text.size(); ++i) count += text[i] == '\n';
  return count;
}

}  // namespace

line_source::line_source(int fd) : fd_(fd), buffer_(new char[capacity]) {}

// Moves what is left to the front and reads what fits after it; false when
// nothing more came.
bool line_source::fill() {
  // Counted even when the read brings nothing, because the move below already shifts the bytes.
  ++block_number_;
  if (begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  for (;;) {
    // The space is never zero, which would make read look like the end of the file: callers come
    // here with fewer than longest_line bytes unread, leaving over 128 KiB free.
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
      // This newline ends a line already given and counted when it was cut, so it is passed over
      // without a number.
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
      // Only marks the bytes as taken. They stay in place until the next fill, so the view just
      // given holds.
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
    // With longest_line bytes and no newline, the line is left to next, which can cut it.
    if (end_ - begin_ >= longest_line || !fill()) return {};
  }
}

void line_source::skip(size_t bytes) {
  // The count must come before begin_ moves. As `bytes` covers whole lines, the newlines in it are
  // the lines passed.
  line_number_ += count_line_ends(std::string_view(buffer_.get() + begin_, bytes));
  begin_ += bytes;
}

bool line_source::take_unfinished(std::string_view* line) {
  const bool any = !skipping_ && end_ > begin_;
  if (any) {
    ++line_number_;
    *line = std::string_view(buffer_.get() + begin_, end_ - begin_);
  }
  // The rest of a cut line is dropped here without being given, since its start was already handed
  // out.
  skipping_ = false;
  begin_ = end_;
  return any;
}

}  // namespace vlog
