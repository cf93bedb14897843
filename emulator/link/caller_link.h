// What every kind of caller connection (telnet, SSH) does with its serial
// channel, whatever carries the bytes: the busy refusal, the typed bytes a
// full channel could not take yet, and the host's hang-up, which waits for
// the output to leave.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "emulator/serial_control.h"

namespace emu {

inline constexpr const char* busy_message = "All channels are busy. Please call again later.";
// What every caller reads at an orderly shutdown, before the line closes.
inline constexpr const char* shutdown_notice = "The system is going down now. Goodbye!";
// The busy message as a caller reads it, line end included.
std::string busy_refusal();

// What every transport holds to. A connection pulls output from its channel
// while less than output_backlog waits unsent to its caller; a listener
// takes at most accepts_per_turn connections a turn, so that a crowd at the
// door cannot hold the loop; a hang-up, or a session closing, waits at most
// hangup_grace_ms on the host's clock for its output to leave; a shutdown
// waits at most notice_grace, in real time, for the callers to take its
// notice.
inline constexpr size_t output_backlog = 8 * 1024;
inline constexpr int accepts_per_turn = 32;
inline constexpr int64_t hangup_grace_ms = 5000;
inline constexpr auto notice_grace = std::chrono::seconds(2);

// Callers from one address that may be logging on or signing up at once,
// over every transport; one more is told crowd_message and hung up, so that
// one client cannot hold every channel without ever logging on. 0: no
// limit. Callers from 127.0.0.1 (the host's own tools, and callers through a
// tunnel, which has limits of its own) and from no address are not counted.
inline constexpr const char* crowd_message =
    "Too many callers from your address are logging on. Please call again later.";
inline constexpr int default_log_ons_per_address = 4;
void set_log_ons_per_address(int limit);
// Whether one more caller from `from` would pass the limit.
bool crowd_from(const std::string& from);
// Whether one more connection from `from`, with `already` of them under way,
// would pass the same limit (exempt as above): for connections a transport
// holds before they take a channel (SSH's key exchange and set-up).
bool over_address_limit(const std::string& from, size_t already);
// The trail's entry for a caller from `from` turned away by that limit.
void audit_crowd_refused(const char* transport, const std::string& from);
// Whether the channel's caller is at the log-on or sign-up prompts, where
// any line it types may be a password (one typed ahead of its prompt too).
bool logging_on(int16_t user_number);

// The bytes a caller typed that its channel had no room for (a paste longer
// than its line slots): the transport reads no more from the caller while
// any are held, and hands them again when the channel has room, so a paste
// of any length arrives whole and in order. They may hold a password: wiped
// once handed on.
class held_input {
 public:
  static constexpr size_t capacity = 4096;  // a transport reads at most this much at once
  ~held_input();
  // Hands bytes to the channel; what it does not take is held (at most
  // `capacity` in all).
  void type(int16_t user_number, const char* bytes, size_t count);
  // Hands the held bytes to the channel again.
  void hand_on(int16_t user_number);
  bool holding() const { return to_ > from_; }

 private:
  char held_[capacity];
  size_t from_ = 0, to_ = 0;
};

// The host's hang-up of one connection: the connection closes when
// everything was sent or after a grace period, so that a caller who stops
// reading cannot keep the channel.
class hangup_watch {
 public:
  bool started() const { return since_ >= 0; }
  // Starts the watch on its first call; true when the connection should
  // close now. `connection_drained`: the connection holds nothing unsent.
  bool done(int16_t user_number, bool connection_drained);
  // When a started watch's grace is up, on the host's clock.
  int64_t grace_ends_ms() const;

 private:
  int64_t since_ = -1;
};

}  // namespace emu
