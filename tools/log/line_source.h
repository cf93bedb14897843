// Lines of a file read in large blocks, so memory stays the same whatever
// the file's size. A file still being written can be read again from where
// the last read stopped.
#pragma once

#include <memory>
#include <string_view>

namespace vlog {

class line_source {
 public:
  // Reads `fd` (not owned) from its current offset.
  explicit line_source(int fd);

  // The next complete line, without its "\n", valid until the next call. A
  // line longer than the limit comes as its first `longest_line` bytes with
  // `cut` set, and the rest of it is skipped. False when no complete line is
  // there (yet): at the end of the file, or after a read error (`error`).
  bool next(std::string_view* line, bool* cut);
  // At the end of a file that is done: the bytes after its last "\n", as
  // its last line. False when there are none.
  bool take_unfinished(std::string_view* line);
  // The complete lines now in the buffer, each with its "\n", reading more
  // first when there are none. Empty when there are none to be had this way
  // (the end of the file, or a line too long for the buffer): `next` then
  // says which.
  std::string_view buffered_lines();
  // Passes over the first `bytes` of `buffered_lines`, whole lines.
  void skip(size_t bytes);
  // Changes whenever the buffer's bytes move or new ones come: places found
  // in `buffered_lines` stay good while it is the same.
  unsigned long long block_number() const { return block_number_; }
  // The number of the line `next` gave last, counting from 1.
  long long line_number() const { return line_number_; }
  int error() const { return error_; }

  static constexpr size_t longest_line = 64 * 1024;
  static constexpr size_t capacity = (1 << 17) + longest_line;

 private:
  bool fill();

  int fd_;
  std::unique_ptr<char[]> buffer_;  // capacity bytes, not cleared
  size_t begin_ = 0, end_ = 0;
  bool skipping_ = false;  // inside a line that was cut
  long long line_number_ = 0;
  unsigned long long block_number_ = 0;
  int error_ = 0;
};

}  // namespace vlog
