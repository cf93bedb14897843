// The addresses no caller may call from: BANNED.CFG in the working
// directory, one IPv4 or IPv6 address or CIDR block a line. Every transport
// asks at its door; the host reads the file again whenever it changes (a
// file watch on the host's loop) and on SIGHUP, and the sysop's ALT-B adds
// to it. Callers already on when a ban arrives stay on.
#pragma once

#include <string>

namespace emu {

inline constexpr const char* banned_file = "BANNED.CFG";
// What a caller from a banned address reads before the line closes.
inline constexpr const char* banned_message = "Your address is not allowed here.";

// Reads BANNED.CFG (its malformed lines named in the host's messages, the
// rest applied) and watches it from then on, a file that appears or goes
// later included. Once, before the listeners start.
void watch_banned_addresses();
// Stops the watch; the list read last stays.
void stop_watching_banned_addresses();
// Reads BANNED.CFG again now and says what it holds, changed or not.
void read_banned_addresses_again();
// Whether a caller from `from` (as net::peer_address gives it; "" for none)
// is banned.
bool address_banned(const std::string& from);
// Adds `address` to BANNED.CFG, `note` as its comment, keeping every line
// there (the sysop's comments too): written as BANNED.CFG.NEW and renamed
// over the file, so the list is never seen half-written. The new list
// applies at once. False and a message naming the file when it cannot.
bool ban_address(const std::string& address, const std::string& note, std::string* error);

}  // namespace emu
