#include "emulator/console_socket/protocol.h"

namespace console_link {
namespace {

constexpr char magic[] = "VNCS";
constexpr size_t magic_bytes = sizeof magic - 1;
constexpr size_t header_bytes = 3;
constexpr size_t hello_bytes = magic_bytes + 3;
constexpr size_t frame_header_bytes = 5;  // columns, rows, cursor column, row, shown
constexpr size_t largest_frame_bytes = frame_header_bytes + emu::max_console_bytes;
static_assert(largest_frame_bytes <= 0xFFFF, "a frame's length fits its 16 bits");
static_assert(header_bytes + largest_frame_bytes == largest_message_bytes);

// Needs two bytes from `at` on; callers check the size first. The casts keep a byte of 0x80 or
// more from being sign-extended over the other: 0x34 0x90 gives 0x9034.
uint16_t word_at(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1])
                                                                     << 8);
}

void append_word(std::string* out, uint16_t word) {
  out->push_back(static_cast<char>(word & 0xFF));
  out->push_back(static_cast<char>(word >> 8));
}

// The length field holds 16 bits, so a payload must stay below 65536 bytes or its length would
// wrap.
std::string encode(kind type, std::string_view payload) {
  std::string out;
  out.reserve(header_bytes + payload.size());
  out.push_back(static_cast<char>(type));
  append_word(&out, static_cast<uint16_t>(payload.size()));
  out.append(payload);
  return out;
}

bool printable(char c) { return c >= 0x20 && c <= 0x7E; }

// The longest payload a message of the type has; 0 for a type there is
// not, whose header the check then refuses.
size_t longest_payload(kind type) {
  switch (type) {
    case kind::hello:
      return hello_bytes;
    case kind::frame:
      return largest_frame_bytes;
    case kind::bye:
      return max_reason;
    case kind::key:
      return 2;
    case kind::account:
      return 2 + max_user_id + max_hash;
    case kind::answer:
      return 1 + max_reason;
  }
  return 0;
}

emu::console_size frame_size(std::string_view payload) {
  return {static_cast<uint8_t>(payload[0]), static_cast<uint8_t>(payload[1])};
}

// A size the console can have, the cursor on it, and as many cells as the
// size says.
bool frame_well_formed(std::string_view payload) {
  if (payload.size() < frame_header_bytes) return false;
  const emu::console_size size = frame_size(payload);
  return emu::bounded_console_size(size.columns, size.rows) == size &&
         static_cast<uint8_t>(payload[2]) < size.columns &&
         static_cast<uint8_t>(payload[3]) < size.rows && static_cast<uint8_t>(payload[4]) <= 1 &&
         payload.size() == frame_header_bytes + static_cast<size_t>(size.bytes());
}

}  // namespace

std::string encode_hello(role who) {
  std::string payload(magic, magic_bytes);
  append_word(&payload, version);
  payload.push_back(static_cast<char>(who));
  return encode(kind::hello, payload);
}

std::string encode_frame(const uint8_t* cells, emu::console_size size, const cursor& at) {
  std::string payload;
  payload.reserve(frame_header_bytes + size.bytes());
  payload.push_back(static_cast<char>(size.columns));
  payload.push_back(static_cast<char>(size.rows));
  payload.push_back(static_cast<char>(at.column < size.columns ? at.column : size.columns - 1));
  payload.push_back(static_cast<char>(at.row < size.rows ? at.row : size.rows - 1));
  payload.push_back(at.shown ? 1 : 0);
  payload.append(reinterpret_cast<const char*>(cells), size.bytes());
  return encode(kind::frame, payload);
}

// Text cut to max_reason and made printable.
std::string shown_text(std::string_view text) {
  std::string shown(text.substr(0, max_reason));
  for (char& c : shown) {
    if (!printable(c)) c = '?';
  }
  return shown;
}

std::string encode_bye(std::string_view reason) { return encode(kind::bye, shown_text(reason)); }

bool encode_account(const account_request& request, std::string* out) {
  if (request.user_id.empty() || request.user_id.size() > max_user_id ||
      request.hash.size() > max_hash)
    return false;
  std::string payload(1, static_cast<char>(request.change));
  payload.push_back(static_cast<char>(request.user_id.size()));
  payload += request.user_id + request.hash;
  *out = encode(kind::account, payload);
  return true;
}

std::string encode_answer(bool done, std::string_view text) {
  return encode(kind::answer, std::string(1, done ? '\1' : '\0') + shown_text(text));
}

std::string encode_key(uint16_t code) {
  std::string payload;
  append_word(&payload, code);
  return encode(kind::key, payload);
}

void reader::fail(std::string why) {
  error_ = std::move(why);
  buffer_.clear();
  taken_ = 0;
}

void reader::push(const char* bytes, size_t count) {
  if (failed() || count == 0) return;
  // Bytes already handed out are dropped only here, not in next(), because a frame's cells still
  // point into them.
  buffer_.erase(0, taken_);
  taken_ = 0;
  buffer_.append(bytes, count);
}

// Whether a message of this type and payload may come from this sender here.
bool reader::check(kind type, std::string_view payload) {
  const bool from_host = from_ == sender::host;
  if (!greeted_ && type != kind::hello) {
    fail("a message before its hello");
    return false;
  }
  switch (type) {
    case kind::hello:
      return check_hello(payload);
    case kind::frame:
      if (!from_host || !frame_well_formed(payload)) fail("a malformed frame");
      break;
    case kind::bye:
      if (!from_host) fail("a bye from a console");
      return !failed() && check_text(payload, "bye");
    case kind::key:
      if (from_host || payload.size() != 2) fail("a malformed key");
      break;
    case kind::account:
      if (from_host) fail("an account change from the host");
      return !failed() && check_account(payload);
    case kind::answer:
      if (!from_host || payload.empty() || static_cast<uint8_t>(payload[0]) > 1)
        fail("a malformed answer");
      return !failed() && check_text(payload.substr(1), "answer");
    default:
      fail("an unknown message type " + std::to_string(static_cast<int>(type)));
      break;
  }
  return !failed();
}

bool reader::check_hello(std::string_view payload) {
  const bool from_host = from_ == sender::host;
  const char who = payload.size() == hello_bytes ? payload[hello_bytes - 1] : 0;
  const bool known_role = from_host ? who == static_cast<char>(role::host)
                                    : who == static_cast<char>(role::console) ||
                                          who == static_cast<char>(role::accounts);
  if (greeted_) {
    fail("a second hello");
  } else if (payload.size() < magic_bytes + 2 || payload.substr(0, magic_bytes) != magic) {
    fail("a hello that is not this protocol's");
  } else if (const uint16_t theirs = word_at(payload, magic_bytes); theirs != version) {
    fail("protocol version " + std::to_string(theirs) + ", not " + std::to_string(version));
  } else if (!known_role) {
    fail("a hello of no known role");
  } else {
    greeted_ = true;
  }
  return !failed();
}

// The user-ID's length fits what follows, and a hash after it fits too.
bool reader::check_account(std::string_view payload) {
  const size_t id_length = payload.size() >= 2 ? static_cast<uint8_t>(payload[1]) : 0;
  if (id_length == 0 || id_length > max_user_id || payload.size() < 2 + id_length ||
      payload.size() - 2 - id_length > max_hash)
    fail("a malformed account change");
  return !failed();
}

bool reader::check_text(std::string_view text, const char* what) {
  if (text.size() > max_reason) {
    fail(std::string("a malformed ") + what);
    return false;
  }
  for (char c : text) {
    if (!printable(c)) {
      fail(std::string("a ") + what + " with control characters");
      return false;
    }
  }
  return true;
}

bool reader::next(message* out) {
  if (failed()) return false;
  const std::string_view pending = std::string_view(buffer_).substr(taken_);
  if (pending.size() < header_bytes) return false;
  const kind type = static_cast<kind>(pending[0]);
  const size_t length = word_at(pending, 1);
  // A length no message of its type has fails at once, before its bytes
  // are awaited.
  if (length > longest_payload(type)) {
    fail("a message of " + std::to_string(length) + " bytes");
    return false;
  }
  if (pending.size() < header_bytes + length) return false;
  const std::string_view payload = pending.substr(header_bytes, length);
  if (!check(type, payload)) return false;
  *out = message{};
  out->type = type;
  if (type == kind::hello) out->from = static_cast<role>(payload[hello_bytes - 1]);
  if (type == kind::key) out->key = word_at(payload, 0);
  if (type == kind::bye) out->reason.assign(payload);
  if (type == kind::answer) {
    out->done = payload[0] == 1;
    out->reason.assign(payload.substr(1));
  }
  if (type == kind::account) {
    const size_t id_length = static_cast<uint8_t>(payload[1]);
    out->account.change = static_cast<uint8_t>(payload[0]);
    out->account.user_id.assign(payload.substr(2, id_length));
    out->account.hash.assign(payload.substr(2 + id_length));
  }
  if (type == kind::frame) {
    out->size = frame_size(payload);
    out->at = {static_cast<uint8_t>(payload[2]), static_cast<uint8_t>(payload[3]), payload[4] != 0};
    out->cells = reinterpret_cast<const uint8_t*>(payload.data() + frame_header_bytes);
  }
  taken_ += header_bytes + length;
  return true;
}

}  // namespace console_link
