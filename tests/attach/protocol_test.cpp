// The console socket's messages: what each side encodes reads back the same
// in any split, and every malformed message fails the reader for good.
#include "emulator/console_socket/protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/attach/raw_message.h"

namespace {

using console_link::kind;
using console_link::message;
using console_link::reader;
using console_link::sender;

// Feeds the bytes in pieces of `chunk`, the last one shorter if need be: 5 bytes by 2 go in as 2,
// 2 and 1. The reader is drained after each push, since one piece may complete several messages or
// none. `chunk` must not be 0, or the loop would never advance. Use no `cells` of the returned
// messages: a later push may have replaced them.
std::vector<message> read_all(reader& in, const std::string& bytes, size_t chunk) {
  std::vector<message> got;
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    in.push(bytes.data() + at, std::min(chunk, bytes.size() - at));
    message m;
    while (in.next(&m)) got.push_back(m);
  }
  return got;
}

// Frames of the console's least and of a larger size, each with its cells.
TEST(ConsoleProtocol, HostMessagesReadBackInAnySplit) {
  const emu::console_size sizes[] = {{80, 25}, {132, 50}};
  std::string cells[2];
  std::string stream = console_link::encode_hello(console_link::role::host);
  for (int f = 0; f < 2; ++f) {
    cells[f].resize(sizes[f].bytes());
    for (size_t i = 0; i < cells[f].size(); ++i) cells[f][i] = static_cast<char>(i * 7 + f);
    stream += console_link::encode_frame(
        reinterpret_cast<const uint8_t*>(cells[f].data()), sizes[f],
        {uint8_t(sizes[f].columns - 1), uint8_t(sizes[f].rows - 1), true});
  }
  stream += console_link::encode_bye("it shut down in order");
  for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{1000}, stream.size()}) {
    reader in(sender::host);
    std::vector<message> got;
    std::vector<std::string> frame_cells;
    // The frame's cells are read before the next push replaces them.
    for (size_t at = 0; at < stream.size(); at += chunk) {
      in.push(stream.data() + at, std::min(chunk, stream.size() - at));
      message m;
      while (in.next(&m)) {
        if (m.type == kind::frame)
          frame_cells.emplace_back(reinterpret_cast<const char*>(m.cells), m.size.bytes());
        got.push_back(m);
      }
    }
    ASSERT_FALSE(in.failed()) << in.error();
    ASSERT_EQ(got.size(), 4u) << "chunks of " << chunk;
    EXPECT_EQ(got[0].type, kind::hello);
    for (int f = 0; f < 2; ++f) {
      const message& frame = got[1 + f];
      EXPECT_EQ(frame.type, kind::frame);
      EXPECT_EQ(frame.size, sizes[f]);
      EXPECT_EQ(frame.at.column, sizes[f].columns - 1);
      EXPECT_EQ(frame.at.row, sizes[f].rows - 1);
      EXPECT_TRUE(frame.at.shown);
      EXPECT_EQ(frame_cells[f], cells[f]) << "frame " << f;
    }
    EXPECT_EQ(got[3].type, kind::bye);
    EXPECT_EQ(got[3].reason, "it shut down in order");
  }
}

TEST(ConsoleProtocol, ConsoleKeysReadBackOneByteAtATime) {
  const std::string stream = console_link::encode_hello() + console_link::encode_key(key_alt_v) +
                             console_link::encode_key('Y') + console_link::encode_key(0xFFFF);
  reader in(sender::console);
  const std::vector<message> got = read_all(in, stream, 1);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1].key, key_alt_v);
  EXPECT_EQ(got[2].key, 'Y');
  EXPECT_EQ(got[3].key, 0xFFFF);
}

TEST(ConsoleProtocol, ByeIsCutAndMadePrintable) {
  reader in(sender::host);
  const auto got = read_all(in,
                            console_link::encode_hello(console_link::role::host) +
                                console_link::encode_bye("a\x1b[2Jb" + std::string(300, 'x')),
                            64);
  ASSERT_EQ(got.size(), 2u) << in.error();
  EXPECT_EQ(got[1].reason.size(), console_link::max_reason);
  EXPECT_EQ(got[1].reason.substr(0, 6), "a?[2Jb");
}

// What the accounts tool asks and the host answers reads back whole.
TEST(ConsoleProtocol, AccountChangesAndAnswersReadBack) {
  std::string reset;
  const std::string hash(127, 'h');
  ASSERT_TRUE(console_link::encode_account({'R', std::string(29, 'U'), hash}, &reset));
  reader tool(sender::console);
  const auto asked =
      read_all(tool, console_link::encode_hello(console_link::role::accounts) + reset, 5);
  ASSERT_EQ(asked.size(), 2u) << tool.error();
  EXPECT_EQ(asked[0].from, console_link::role::accounts);
  EXPECT_EQ(asked[1].account.change, 'R');
  EXPECT_EQ(asked[1].account.user_id, std::string(29, 'U'));
  EXPECT_EQ(asked[1].account.hash, hash);
  EXPECT_FALSE(console_link::encode_account({'L', std::string(30, 'U'), ""}, &reset));
  EXPECT_FALSE(console_link::encode_account({'R', "Bob", hash + "h"}, &reset));

  reader host(sender::host);
  const auto answered = read_all(host,
                                 console_link::encode_hello(console_link::role::host) +
                                     console_link::encode_answer(false, "no\naccount") +
                                     console_link::encode_answer(true, std::string(300, 'y')),
                                 7);
  ASSERT_EQ(answered.size(), 3u) << host.error();
  EXPECT_FALSE(answered[1].done);
  EXPECT_EQ(answered[1].reason, "no?account");
  EXPECT_TRUE(answered[2].done);
  EXPECT_EQ(answered[2].reason.size(), console_link::max_reason);
}

struct bad_case {
  const char* what;
  sender from;
  std::string bytes;  // after a good hello unless it starts with one of its own
  // When true, `bytes` is the very first thing the reader sees, whether or not it is a hello.
  bool own_hello;
};

TEST(ConsoleProtocol, MalformedMessagesFailTheReaderForGood) {
  const std::string hello = console_link::encode_hello();
  std::string other_version = hello;
  other_version[hello.size() - 3] = 2;  // a hello that names no role
  // columns, rows, cursor column, row, shown, then the cells.
  auto frame_payload = [](uint8_t columns, uint8_t rows, size_t cells) {
    return std::string{char(columns), char(rows), 0, 0, 0} + std::string(cells * 2, ' ');
  };
  const std::string frame = frame_payload(80, 25, 80 * 25);
  const std::string answer = console_link::encode_answer(true, "done");
  const std::vector<bad_case> cases = {
      {"a key before the hello", sender::console, console_link::encode_key('a'), true},
      {"another protocol's hello", sender::console, raw_message('H', "SSH-2"), true},
      {"another version", sender::console, other_version, true},
      {"a console's hello of the host's role", sender::console,
       console_link::encode_hello(console_link::role::host), true},
      {"a host's hello of a console's role", sender::host, hello, true},
      {"an account change from the host", sender::host, raw_message('A', "L\x03Bob"), false},
      {"an answer from a console", sender::console, answer, false},
      {"an account change with no user-ID", sender::console, raw_message('A', "L\x00"), false},
      {"a user-ID past its message", sender::console, raw_message('A', "L\x05Bob"), false},
      {"a user-ID over 29 bytes", sender::console, raw_message('A', "L\x1e" + std::string(30, 'u')),
       false},
      {"a hash over 127 bytes", sender::console,
       raw_message('A', "R\x03Bob" + std::string(128, 'h')), false},
      {"an answer neither done nor refused", sender::host, raw_message('R', "\x02ok"), false},
      {"an answer with an escape", sender::host, raw_message('R', "\x01ok\x1b[2J"), false},
      {"a second hello", sender::console, hello, false},
      {"an unknown type", sender::console, raw_message('Z', ""), false},
      {"a key of three bytes", sender::console, raw_message('K', "abc"), false},
      {"a frame from a console", sender::console, raw_message('F', frame), false},
      {"a key from the host", sender::host, console_link::encode_key('a'), false},
      {"a frame one cell short", sender::host, raw_message('F', frame.substr(2)), false},
      {"a frame of more cells than its size", sender::host,
       raw_message('F', frame_payload(80, 25, 132 * 50)), false},
      {"a frame narrower than the console's least", sender::host,
       raw_message('F', frame_payload(79, 25, 79 * 25)), false},
      {"a frame shorter than the console's least", sender::host,
       raw_message('F', frame_payload(80, 24, 80 * 24)), false},
      {"a frame taller than the console's most", sender::host,
       raw_message('F', frame_payload(80, 101, 80 * 101)), false},
      {"a cursor off the screen", sender::host, raw_message('F', "\x50\x19\x50" + frame.substr(3)),
       false},
      {"a cursor below the screen", sender::host,
       raw_message('F', "\x50\x19\x00\x19" + frame.substr(4)), false},
      {"a bye with an escape", sender::host, raw_message('B', "gone\x1b[2J"), false},
      {"a length no message has", sender::host, std::string("F\xff\xff"), false},
      {"text instead of messages", sender::console, "GET / HTTP/1.0\r\n\r\n", true},
  };
  for (const bad_case& c : cases) {
    reader in(c.from);
    const std::string own_hello =
        c.from == sender::host ? console_link::encode_hello(console_link::role::host) : hello;
    const std::string stream = (c.own_hello ? "" : own_hello) + c.bytes;
    read_all(in, stream, stream.size());
    EXPECT_TRUE(in.failed()) << c.what;
    // Nothing after a failure is taken, not even a good message.
    in.push(hello.data(), hello.size());
    message m;
    EXPECT_FALSE(in.next(&m)) << c.what;
    EXPECT_FALSE(in.error().empty()) << c.what;
  }
}

}  // namespace
