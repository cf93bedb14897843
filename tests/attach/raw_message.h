// A console-socket message framed by hand, whatever its payload, for tests of
// what the readers make of malformed ones.
#pragma once

#include <string>

// A payload too long for the length word is cut there; its surplus follows
// as junk.
inline std::string raw_message(char type, const std::string& payload) {
  const size_t length = payload.size() > 0xFFFF ? 0xFFFF : payload.size();
  std::string out(1, type);
  out.push_back(static_cast<char>(length & 0xFF));
  out.push_back(static_cast<char>(length >> 8));
  return out + payload;
}
