// The ban list's reader on any bytes: each line a block or an error naming
// the file and the line, never a crash; every block read holds its own
// first address, and written out again it reads back as the same block.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "emulator/majorbbs/address_blocks.h"

namespace {
void fail(const char* what) {
  std::fprintf(stderr, "banned list fuzz: %s\n", what);
  std::abort();
}

// The block as a line of the file: IPv6 text (an IPv4 block as its mapped
// form), "/", the prefix.
std::string line_of(const address_blocks::block& b) {
  char text[INET6_ADDRSTRLEN];
  if (inet_ntop(AF_INET6, b.bytes.data(), text, sizeof text) == nullptr) fail("inet_ntop");
  return std::string(text) + "/" + std::to_string(b.prefix);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const address_blocks::parsed_list list = address_blocks::parse_list(text, "BANNED.CFG");
  for (const std::string& error : list.errors)
    if (error.rfind("BANNED.CFG line ", 0) != 0) fail("an error names no line");
  for (const address_blocks::block& b : list.blocks) {
    if (b.prefix < 0 || b.prefix > 128) fail("prefix outside 0..128");
    address_blocks::block first = b;
    first.prefix = 128;
    if (!address_blocks::holds(b, first)) fail("a block does not hold its first address");
    std::string why;
    const auto again = address_blocks::parse_block(line_of(b), &why);
    if (!again || !(*again == b)) fail("a block written out reads back otherwise");
  }
  return 0;
}
