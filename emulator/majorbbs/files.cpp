// Streams and files, acting on real files relative to the working directory.
// Streams translate nothing: "\n" is stored as Linux's line feed in every mode,
// so a block written through a text stream reads back byte for byte.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "emulator/control.h"
#include "host/majorbbs.h"

struct host_stream {
  FILE* file;
  int fd;
  // The stream's buffer, given to it at the open: the C library would ask
  // the file's block size (one more system call) to allocate one of its own.
  char buffer[BUFSIZ];
  // Opened under the watched name: its lines go to the watcher as written,
  // the start of a line not yet ended kept here.
  bool watched = false;
  std::string unfinished_line;
};

namespace {
std::string watched_name;
std::function<void(std::string_view)> line_watcher;

// A watched line longer than this is handed on as its first so many bytes,
// as vantor-log reads the log: a writer that never ends a line cannot make
// the host keep it all.
constexpr size_t longest_watched_line = 64 * 1024;

void keep_unfinished(host_stream* stream, std::string_view part) {
  const size_t kept = stream->unfinished_line.size();
  if (kept < longest_watched_line)
    stream->unfinished_line.append(part.substr(0, longest_watched_line - kept));
}

// The bytes a watched stream got into its file, cut into whole lines.
void hand_on_lines(host_stream* stream, const char* bytes, size_t size) {
  std::string_view rest(bytes, size);
  for (size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
    if (stream->unfinished_line.empty()) {
      line_watcher(rest.substr(0, std::min(end, longest_watched_line)));
    } else {
      keep_unfinished(stream, rest.substr(0, end));
      line_watcher(stream->unfinished_line);
      stream->unfinished_line.clear();
    }
  }
  keep_unfinished(stream, rest);
}

// The C library's modes less the DOS "t", which means nothing here.
bool stdio_mode(const char* mode, char* out, size_t size) {
  if (mode == nullptr || *mode == '\0') return false;
  size_t n = 0;
  for (const char* p = mode; *p != '\0'; ++p) {
    if (*p == 't') continue;
    if (std::strchr("rwab+x", *p) == nullptr || n + 1 >= size) return false;
    out[n++] = *p;
  }
  out[n] = '\0';
  return n > 0 && std::strchr("rwa", out[0]) != nullptr;
}

// Opens `name` without blocking and keeps it only if it is a regular file, so
// that a FIFO of that name cannot hold the host: on the original platform a
// directory, FIFO, device or socket is no stream either. -1 otherwise.
int open_regular(const char* name, int flags) { return emu::open_own_file(name, flags); }

// fopen()'s open flags for a mode stdio_mode() accepted.
int open_flags(const char* mode) {
  const bool update = std::strchr(mode, '+') != nullptr;
  int flags = O_CLOEXEC | (update ? O_RDWR : mode[0] == 'r' ? O_RDONLY : O_WRONLY);
  if (mode[0] == 'w') flags |= O_CREAT | O_TRUNC;
  if (mode[0] == 'a') flags |= O_CREAT | O_APPEND;
  if (std::strchr(mode, 'x') != nullptr) flags |= O_EXCL;
  return flags;
}

// The stream's calls on its descriptor. fdopen() would ask the descriptor's
// flags (a system call on every open, and the activity log opens for every
// entry) though open_flags() has just set them; a stream of our own calls
// reads, writes, seeks and closes as the C library's file streams do.
ssize_t read_descriptor(void* stream, char* into, size_t size) {
  const int fd = static_cast<host_stream*>(stream)->fd;
  for (;;) {
    const ssize_t n = ::read(fd, into, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// All of it, or what got out before a failure (-1 when nothing did): the C
// library counts a short write as the stream's error.
ssize_t write_descriptor(void* stream, const char* bytes, size_t size) {
  const int fd = static_cast<host_stream*>(stream)->fd;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
    done += static_cast<size_t>(n);
  }
  auto* watched = static_cast<host_stream*>(stream);
  if (watched->watched && line_watcher) hand_on_lines(watched, bytes, done);
  return static_cast<ssize_t>(done);
}

int seek_descriptor(void* stream, off64_t* offset, int whence) {
  const off_t at = ::lseek(static_cast<host_stream*>(stream)->fd, *offset, whence);
  if (at < 0) return -1;
  *offset = at;
  return 0;
}

int close_descriptor(void* stream) { return ::close(static_cast<host_stream*>(stream)->fd); }

const cookie_io_functions_t descriptor_calls = {read_descriptor, write_descriptor, seek_descriptor,
                                                close_descriptor};

// The mode as fopencookie() reads it: which way, and whether both; the rest
// of the mode (creating, truncating, exclusive) was the open's.
const char* cookie_mode(const char* mode) {
  const bool update = std::strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'r':
      return update ? "r+" : "r";
    case 'w':
      return update ? "w+" : "w";
    default:
      return update ? "a+" : "a";
  }
}
}  // namespace

extern "C" host_stream* open_stream(const char* name, const char* mode) {
  char stdio[8];
  if (name == nullptr || *name == '\0' || !stdio_mode(mode, stdio, sizeof stdio)) return nullptr;
  // A file made here is the owner's alone: the activity log holds user-IDs
  // and every input line, the error log and settings are the sysop's.
  // Existing files keep their mode.
  const int fd = open_regular(name, open_flags(stdio));
  if (fd < 0) return nullptr;
  auto* stream = new host_stream;
  stream->fd = fd;
  stream->watched = line_watcher && watched_name == name;
  stream->file = ::fopencookie(stream, cookie_mode(stdio), descriptor_calls);
  if (stream->file == nullptr) {
    ::close(fd);
    delete stream;
    return nullptr;
  }
  std::setvbuf(stream->file, stream->buffer, _IOFBF, sizeof stream->buffer);
  return stream;
}

extern "C" int close_stream(host_stream* stream) {
  if (stream == nullptr) return -1;
  // A write that failed earlier (a full disk) shows as the stream's error:
  // buffered output can fail long before the close that flushes the rest.
  const bool failed_before = std::ferror(stream->file) != 0;
  const int closed = std::fclose(stream->file);
  delete stream;
  return failed_before || closed != 0 ? -1 : 0;
}

extern "C" int stream_printf(host_stream* stream, const char* format, ...) {
  if (stream == nullptr || format == nullptr) return -1;
  va_list arguments;
  va_start(arguments, format);
  int written = std::vfprintf(stream->file, format, arguments);
  va_end(arguments);
  return written;
}

extern "C" char* stream_gets(char* buffer, int limit, host_stream* stream) {
  if (stream == nullptr || buffer == nullptr || limit <= 0) return nullptr;
  return std::fgets(buffer, limit, stream->file);
}

extern "C" size_t stream_read(void* block, size_t size, size_t count, host_stream* stream) {
  if (stream == nullptr || block == nullptr) return 0;
  return std::fread(block, size, count, stream->file);
}

extern "C" size_t stream_write(const void* block, size_t size, size_t count, host_stream* stream) {
  if (stream == nullptr || block == nullptr) return 0;
  return std::fwrite(block, size, count, stream->file);
}

extern "C" int stream_seek(host_stream* stream, long offset, int whence) {
  if (stream == nullptr) return -1;
  return std::fseek(stream->file, offset, whence);
}

extern "C" int stream_flush(host_stream* stream) {
  if (stream == nullptr) return -1;
  return std::fflush(stream->file);
}

extern "C" int rename_file(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return -1;
  return std::rename(from, to) == 0 ? 0 : -1;
}

// Deletes files only: remove() would take an empty directory of that name too.
extern "C" int delete_file(const char* name) {
  if (name == nullptr) return -1;
  return ::unlink(name) == 0 ? 0 : -1;
}

// Attribute 0 asks for normal files: a directory, device or socket of that
// name is not found.
extern "C" int16_t find_file(const char* name, int16_t attribute) {
  struct stat info;
  if (name == nullptr || stat(name, &info) != 0) return 0;
  if (S_ISREG(info.st_mode)) return 1;
  const int16_t directory_attribute = 0x10;
  return (attribute & directory_attribute) && S_ISDIR(info.st_mode) ? 1 : 0;
}

namespace emu {

void watch_written_lines(const std::string& name,
                         std::function<void(std::string_view line)> watcher) {
  watched_name = name;
  line_watcher = std::move(watcher);
}

int only_regular_file(int fd) {
  if (fd < 0) return -1;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

int open_own_file(const char* name, int flags, mode_t mode) {
  return only_regular_file(::open(name, flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, mode));
}

bool write_all(int fd, const void* bytes, size_t count) {
  const auto* at = static_cast<const char*>(bytes);
  while (count > 0) {
    const ssize_t n = ::write(fd, at, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

namespace {

// Flushes the directory that holds `name`, so that a rename in it outlasts
// a power cut.
void sync_directory_of(const std::string& name) {
  const std::string dir = std::filesystem::path(name).parent_path().string();
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool replace_file(const std::string& name, const std::string& temporary, const std::string& text,
                  mode_t mode, replace_failure* failure) {
  ::unlink(temporary.c_str());
  errno = 0;
  const int fd = open_own_file(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
  bool done = fd >= 0 && ::fchmod(fd, mode) == 0 && write_all(fd, text.data(), text.size()) &&
              ::fsync(fd) == 0;
  *failure = {false, errno == 0 ? ENOSPC : errno};  // a write that took nothing: a full disk
  if (fd >= 0 && ::close(fd) != 0 && done) {
    done = false;
    failure->error = errno;
  }
  if (done && ::rename(temporary.c_str(), name.c_str()) != 0) {
    done = false;
    *failure = {true, errno};
  }
  if (!done) {
    ::unlink(temporary.c_str());
    return false;
  }
  sync_directory_of(name);
  return true;
}

read_result read_regular_file(const std::string& name, std::string* text, std::string* why) {
  const int fd = open_regular(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return read_result::missing;
    *why = errno == EINVAL  ? "not a regular file"
           : errno == ELOOP ? "a symbolic link, which the host does not follow"
                            : std::strerror(errno);
    return read_result::refused;
  }
  text->clear();
  char chunk[65536];
  ssize_t got;
  while ((got = ::read(fd, chunk, sizeof chunk)) > 0) text->append(chunk, static_cast<size_t>(got));
  const int error = errno;
  ::close(fd);
  if (got < 0) {
    *why = std::strerror(error);
    return read_result::refused;
  }
  return read_result::read;
}

bool read_file_if_any(const std::string& name, std::string* text, std::string* error) {
  std::string why;
  text->clear();
  if (read_regular_file(name, text, &why) != read_result::refused) return true;
  *error = name + ": " + why;
  return false;
}

}  // namespace emu
