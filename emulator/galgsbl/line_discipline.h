// The line discipline of one serial channel: what a caller's typed bytes make
// of the line being typed and its echo (rub-out, line ends, the limit,
// type-ahead), how the caller's terminal codes its letters (code page 437 or
// UTF-8) and the output abort (Ctrl-O, Ctrl-X). It holds only the line being
// typed; the lines it ends, its echo and its statuses go to the channel
// through `channel_side`, so it runs as well without any channel behind it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace galgsbl {

// Room for a line and its terminator.
inline constexpr size_t line_size = 256;

// What the discipline asks of the channel it types into.
class channel_side {
 public:
  // Echo for the caller (the channel reports status_echo_overflow when it has no room).
  virtual void echo_out(const char* bytes, size_t count) = 0;
  // A line ended; `echo_held`: typed while earlier lines waited, so its echo
  // (and line end) waits until the host takes it.
  virtual void line_ended(const char* line, bool echo_held) = 0;
  virtual void report(int16_t status) = 0;
  // Ctrl-O: the output waiting for the caller is thrown away.
  virtual void discard_output() = 0;
  // Whether earlier lines (or a password check) wait for the host: what is
  // typed meanwhile is echoed once the host has taken them.
  virtual bool lines_waiting() const = 0;
  // Whether the channel takes another line (and a status) now.
  virtual bool room() const = 0;

 protected:
  ~channel_side() = default;
};

class line_discipline {
 public:
  explicit line_discipline(channel_side& channel) : channel_(channel) {}
  line_discipline(const line_discipline&) = delete;
  line_discipline& operator=(const line_discipline&) = delete;
  ~line_discipline() { reset(); }

  // Types `count` bytes while the channel has room before each byte that may
  // end a line or report a status; the count typed is returned.
  size_t type(const unsigned char* bytes, size_t count);
  // The echo of a line typed ahead, now that the host takes it.
  void echo_typed_ahead(const char* line, size_t length);
  // What was typed while earlier lines waited, echoed with today's echo.
  void echo_held_typing();
  // A finished line in the host's letters: the caller's first line beyond
  // ASCII tells how its terminal codes letters, for the rest of the call. A
  // UTF-8 line becomes code page 437 in place (it never grows); other bytes
  // stay as they are.
  void to_host_letters(char* line);
  // Whether output for the caller goes out in UTF-8.
  bool caller_utf8() const { return code_ == letters::utf8; }
  // Whether the caller's terminal has shown it codes letters in code page 437.
  bool caller_cp437() const { return code_ == letters::cp437; }

  // The host's echo switch, and the caller's client showing its own typing.
  void set_echo(bool on) { echo_ = on; }
  void set_client_echo(bool client_echoes) { client_echoes_ = client_echoes; }
  // Everything of the call forgotten; what was typed is wiped.
  void reset();

 private:
  enum class letters { unknown, utf8, cp437 };

  void echo(const char* bytes, size_t count);
  void typed_byte(unsigned char byte);
  void rub_out();
  void end_of_line();
  size_t letters_run(const unsigned char* bytes, size_t count) const;
  void type_letters(const unsigned char* bytes, size_t count);

  channel_side& channel_;
  char typing_[line_size] = {};
  size_t typed_ = 0;
  size_t echoed_ = 0;        // of `typing_`, the characters echoed so far
  bool overflowed_ = false;  // this line passed the limit (status_input_overflow reported)
  bool after_cr_ = false;    // a following LF or NUL belongs to that CR
  bool echo_ = true;
  bool client_echoes_ = false;
  letters code_ = letters::unknown;
};

}  // namespace galgsbl
