// What the sysop does to callers from the host's main screen: hang up a
// channel, send a one-line message, warn of an orderly shutdown. Each is
// told to the callers it concerns and written to the audit trail. Internal
// to MAJORBBS.
#pragma once

#include <cstdint>
#include <string>

namespace sysop {

// The user number of the caller on the channel numbered `channel` (the
// channel-number word the console shows in hexadecimal), or -1.
int16_t user_on_channel(uint16_t channel);
// Whether one of the host's channels has the number `channel`.
bool channel_exists(uint16_t channel);
// The host's channels for a sysop who typed one it has not: "8 channels,
// 00 to 07".
std::string channels_text();
// "Channel 03 (Tess)": how the screen and the audit trail name a caller.
std::string caller_name(int16_t user_number);
// Tells the caller the sysop ends the call, then hangs up.
void hang_up(int16_t user_number);
// One line to the caller on `user_number`, or to every caller with -1; the
// number of callers it went to.
int send_message(int16_t user_number, const std::string& text);
// Tells every caller the host shuts down in `minutes`, again a minute before;
// then the host ends in order (shutdown_due()).
void warn_of_shutdown(int minutes);
void call_off_shutdown();  // and tells the callers so
int64_t shutdown_at_ms();  // on the host's clock; 0 when none is announced
bool shutdown_due();
// The sysop's other actions on the main screen, for the audit trail.
void note_action(const char* summary, const std::string& detail);

}  // namespace sysop
