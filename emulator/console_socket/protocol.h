// The attached console's protocol on the console socket. Every message is a
// type byte, a 16-bit little-endian payload length and the payload:
//
//   host -> console   hello   "VNCS" + version (16-bit) + role 'H'
//                     frame   columns, rows (80x25 to 255x100), cursor column, row,
//                             shown (0/1) + columns x rows cells of character, attribute
//                     bye     why the host lets go: printable ASCII, at most 200
//                     answer  1 (done) or 0 (refused) + what was done, or why not:
//                             printable ASCII, at most 200
//   console -> host   hello   "VNCS" + version + role: 'C' a console, 'A' the
//                             accounts tool
//                     key     a 16-bit BIOS key code (a console)
//                     account a change byte, the user-ID's length (1 to 29),
//                             the user-ID, and for a new password its hash
//                             (at most 127 bytes) (the accounts tool)
//
// Each side sends its hello first; a peer whose first message is not a hello
// of this version, or that sends anything else malformed, is dropped. The
// accounts tool sees no screens and is not counted among the consoles; the
// host answers each of its account messages once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "emulator/console_size.h"

namespace console_link {

// 2: frames carry their size (1 had 80x25 only); 3: a hello names its
// role, and the accounts tool's change and its answer.
inline constexpr uint16_t version = 3;
// In the host's working directory.
inline constexpr char socket_name[] = "BBSHOST.SCK";
inline constexpr size_t max_reason = 200;
inline constexpr size_t max_user_id = 29;
inline constexpr size_t max_hash = 127;
// The longest message there is, header included: a frame of the largest
// console.
inline constexpr size_t largest_message_bytes = 3 + 5 + emu::max_console_bytes;
// The key an attached console keeps for itself: it detaches, and the host
// never sees it.
inline constexpr uint16_t detach_key = 0x1D;
inline constexpr char detach_key_name[] = "Ctrl-]";

enum class kind : uint8_t {
  hello = 'H',
  frame = 'F',
  bye = 'B',
  key = 'K',
  account = 'A',
  answer = 'R'
};
// Who sent the bytes a reader takes.
enum class sender { host, console };
// Who says hello.
enum class role : uint8_t { host = 'H', console = 'C', accounts = 'A' };

// Where the screen's cursor is; the host's console keeps it hidden.
struct cursor {
  uint8_t column = 0, row = 0;
  bool shown = false;
};

// A change of an account the accounts tool asks of the running host.
struct account_request {
  uint8_t change = 0;  // emu::account_change's letter
  std::string user_id;
  std::string hash;  // a new password's, else empty
};

struct message {
  kind type = kind::hello;
  role from = role::console;       // hello
  uint16_t key = 0;                // key
  cursor at;                       // frame
  emu::console_size size;          // frame
  const uint8_t* cells = nullptr;  // frame: size.bytes(), valid until the reader's next push
  std::string reason;              // bye, answer
  account_request account;         // account
  bool done = false;               // answer
};

// A hello as `who` says it (the host's server and the programs say theirs).
std::string encode_hello(role who = role::console);
// A frame of `size` (within 80x25 to 255x100), size.bytes() of cells.
std::string encode_frame(const uint8_t* cells, emu::console_size size, const cursor& at);
std::string encode_bye(std::string_view reason);  // cut and made printable to fit
std::string encode_key(uint16_t code);
// False when the request does not fit the message.
bool encode_account(const account_request& request, std::string* out);
std::string encode_answer(bool done, std::string_view text);  // cut and made printable

// Reassembles the messages of one peer from bytes as they arrive, in any
// split. It keeps only what was pushed and not yet taken, so take every
// message after each push. After the first malformed message it fails for
// good and error() says why.
class reader {
 public:
  explicit reader(sender from) : from_(from) {}
  void push(const char* bytes, size_t count);
  // The next complete message: true and the message; false when none is
  // complete yet or the reader failed.
  bool next(message* out);
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  bool check(kind type, std::string_view payload);
  bool check_hello(std::string_view payload);
  bool check_account(std::string_view payload);
  bool check_text(std::string_view payload, const char* what);
  void fail(std::string why);

  sender from_;
  bool greeted_ = false;  // the hello came
  std::string buffer_;    // bytes not yet taken as messages
  size_t taken_ = 0;      // bytes of buffer_ already handed out
  std::string error_;
};

}  // namespace console_link
