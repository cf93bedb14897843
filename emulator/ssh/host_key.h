// The host's SSH key, kept in the working directory: made once (Ed25519),
// owner-only, and never overwritten, so that callers who pinned it can tell
// this host from another.
#pragma once

#include <libssh/libssh.h>

#include <string>

namespace emu {

inline constexpr const char* ssh_host_key_file = "SSHHOST.KEY";
// The public half, one OpenSSH line ("ssh-ed25519 AAAA... bbs-host"), written
// beside it on every start for callers' known_hosts files.
inline constexpr const char* ssh_public_key_file = "SSHHOST.PUB";

// Reads the host key from `file`, or makes a new Ed25519 key there (mode
// 0600) when there is none. A key file others may read, or one libssh cannot
// read, is an error naming the file: it is left as it is. The key, or nullptr
// and a message.
ssh_key load_or_make_host_key(const std::string& file, std::string* error);
// What the sysop should hear of a key other than the Ed25519 key the host
// makes (an RSA key with its size, an ECDSA key with its curve), naming
// `file`; "" for an Ed25519 key.
std::string host_key_warning(ssh_key key, const std::string& file);
// "SHA256:..." as OpenSSH prints it; empty when it cannot be computed.
std::string key_fingerprint(ssh_key key);
// Writes the public key as one OpenSSH line into `file` (mode 0644: the
// public half is for anyone; whatever the umask, never writable by others).
// False when it cannot.
bool write_public_key(ssh_key key, const std::string& file);

}  // namespace emu
