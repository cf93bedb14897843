// Addresses and CIDR blocks as the ban list holds them: IPv4 and IPv6 alike,
// an IPv4 address kept in its IPv4-mapped IPv6 form, so that "::ffff:10.0.0.2"
// and "10.0.0.2" are one address. Internal to MAJORBBS (and its fuzz target).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace address_blocks {

struct block {
  std::array<uint8_t, 16> bytes{};  // the host bits beyond `prefix` are zero
  int prefix = 128;                 // the leading bits that must match
  bool operator==(const block&) const = default;
};

// "10.0.0.2", "10.0.0.0/8", "2001:db8::/32" as a block, or nullopt with
// `why` saying what is wrong. An address alone is a block of one address.
std::optional<block> parse_block(std::string_view text, std::string* why);
// Whether `address` (a block of one address) lies in `b`.
bool holds(const block& b, const block& address);

// The blocks of a ban list's text: one a line, "#" to the end of a line a
// comment, blanks around ignored, blank lines skipped. A line that is no
// block is named in `errors` ("NAME line N: ...") and left out.
struct parsed_list {
  std::vector<block> blocks;
  std::vector<std::string> errors;
};
parsed_list parse_list(const std::string& text, const std::string& name);

}  // namespace address_blocks
