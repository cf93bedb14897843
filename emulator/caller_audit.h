// The callers' side of the audit trail: how each caller came in (transport
// and address), and an entry for each step of a call that a sysop asks about
// later ("who called last night, from where"). Simulated callers are not
// written: they are load, not callers. No entry ever holds a password.
#pragma once

#include <cstdint>
#include <string>

namespace emu {

// The caller a transport ("telnet", "SSH") just put on the channel, from
// `from` ("" when the socket has no address). Only such callers are audited.
void note_caller(int16_t user_number, const char* transport, const std::string& from);
// The address noted for the channel's caller, "" for none.
const std::string& caller_address(int16_t user_number);
// The transport noted for the channel's caller, "" for none.
const std::string& caller_transport(int16_t user_number);
// An entry about the channel's caller: "<summary>  Tess, channel 00, telnet
// from 10.0.0.2", with `subject` in place of the user-ID when given (a
// wrong password names the account tried, never what was typed), and
// `more` after it.
void audit_caller(int16_t user_number, const char* summary, const char* subject = nullptr,
                  const std::string& more = "");
// A caller turned away before it had a channel (too many logging on from its
// address, every channel busy): at most one entry per address a minute on
// the host's clock, so that a flood cannot fill the trail.
void audit_turned_away(const char* summary, const char* why, const char* transport,
                       const std::string& from);
// The host ends the channel's call itself as its transport stops: the
// carrier the transport then drops is no hang-up by the caller.
void note_host_ends_call(int16_t user_number);
// The channel's call has ended, hung up by the host or by the caller.
void audit_call_end(int16_t user_number, bool by_host);

}  // namespace emu
