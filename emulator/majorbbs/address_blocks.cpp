// The ban list's lines read into blocks, and an address tested against one.
// inet_pton reads the addresses; this file only splits a line and its prefix.
#include "emulator/majorbbs/address_blocks.h"

#include <arpa/inet.h>

#include <cstring>
#include <sstream>

#include "emulator/control.h"

namespace address_blocks {

namespace {

constexpr int ipv4_bits = 32;
constexpr int mapped_ipv4_offset = 96;  // ::ffff:a.b.c.d puts the IPv4 address last

// The address before any "/": IPv4 (mapped) or IPv6, or nullopt.
std::optional<block> parse_address(std::string_view text, bool* ipv4) {
  char copy[INET6_ADDRSTRLEN];
  if (text.empty() || text.size() >= sizeof copy || text.find('\0') != std::string_view::npos)
    return std::nullopt;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  block b;
  in_addr v4{};
  if (inet_pton(AF_INET, copy, &v4) == 1) {
    b.bytes[10] = b.bytes[11] = 0xFF;
    std::memcpy(b.bytes.data() + 12, &v4, sizeof v4);
    *ipv4 = true;
    return b;
  }
  if (inet_pton(AF_INET6, copy, b.bytes.data()) != 1) return std::nullopt;
  *ipv4 = false;
  return b;
}

// The prefix length after "/": 1 to 3 decimal digits, or -1.
int parse_prefix(std::string_view digits) {
  if (digits.empty() || digits.size() > 3) return -1;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

void clear_host_bits(block* b) {
  for (int bit = b->prefix; bit < 128; ++bit)
    b->bytes[static_cast<size_t>(bit / 8)] &= static_cast<uint8_t>(~(0x80u >> (bit % 8)));
}

std::string_view trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<block> parse_block(std::string_view text, std::string* why) {
  const size_t slash = text.find('/');
  bool ipv4 = false;
  auto b = parse_address(text.substr(0, slash), &ipv4);
  if (!b) {
    *why = "not an IPv4 or IPv6 address or CIDR block: " + emu::quoted(std::string(text));
    return std::nullopt;
  }
  b->prefix = 128;
  if (slash == std::string_view::npos) return b;
  const std::string_view digits = text.substr(slash + 1);
  const int longest = ipv4 ? ipv4_bits : 128;
  const int prefix = parse_prefix(digits);
  if (prefix < 0 || prefix > longest) {
    *why = "the prefix length of " + std::string(ipv4 ? "an IPv4" : "an IPv6") +
           " block must be 0 to " + std::to_string(longest) + ", not " +
           emu::quoted(std::string(digits));
    return std::nullopt;
  }
  b->prefix = ipv4 ? prefix + mapped_ipv4_offset : prefix;
  clear_host_bits(&*b);
  return b;
}

bool holds(const block& b, const block& address) {
  const size_t whole = static_cast<size_t>(b.prefix / 8);
  if (std::memcmp(b.bytes.data(), address.bytes.data(), whole) != 0) return false;
  const int rest = b.prefix % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<uint8_t>(0xFF00u >> rest);
  return (b.bytes[whole] & mask) == (address.bytes[whole] & mask);
}

parsed_list parse_list(const std::string& text, const std::string& name) {
  parsed_list list;
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string_view content = trimmed(std::string_view(line).substr(0, line.find('#')));
    if (content.empty()) continue;
    std::string why;
    if (auto b = parse_block(content, &why))
      list.blocks.push_back(*b);
    else
      list.errors.push_back(name + " line " + std::to_string(number) + ": " + why +
                            "; the line is left out");
  }
  return list;
}

}  // namespace address_blocks
