#include "emulator/ssh/host_key.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include "emulator/control.h"

namespace emu {

namespace {

// A new key written to a file that did not exist (O_EXCL: a key another
// start made meanwhile is never replaced).
ssh_key make_key(const std::string& file, std::string* error) {
  ssh_key key = nullptr;
  char* text = nullptr;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK ||
      ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &text) != SSH_OK) {
    ssh_key_free(key);
    *error = file + ": cannot make an Ed25519 host key";
    return nullptr;
  }
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  const bool written = fd >= 0 && write_all(fd, text, std::strlen(text)) && ::fsync(fd) == 0;
  // Saved before close and the cleanup calls can change errno; the message below needs the reason
  // of the failed step.
  const int saved = errno;
  if (fd >= 0) ::close(fd);
  // The text is the unencrypted private key, so it is wiped before its memory is released.
  explicit_bzero(text, std::strlen(text));
  ssh_string_free_char(text);
  if (written) return key;
  ssh_key_free(key);
  *error = file + ": " + std::strerror(saved);
  // A negative fd means this call created nothing, so a file that O_EXCL found in place is not
  // removed.
  if (fd >= 0) ::unlink(file.c_str());  // a part-written key would stop every later start
  return nullptr;
}

ssh_key read_key(const std::string& file, const struct stat& st, std::string* error) {
  // The mode comes from lstat, so a symbolic link is refused here, even one that leads to a
  // regular file.
  if (!S_ISREG(st.st_mode)) {
    *error = file + ": not a regular file";
    return nullptr;
  }
  // Any group or other bit fails: 0600 & 077 is 0 and passes, 0640 leaves 040 and is refused.
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    *error = file + ": the host key is readable by others (mode " + mode +
             "); make it the owner's only (chmod 600)";
    return nullptr;
  }
  ssh_key key = nullptr;
  if (ssh_pki_import_privkey_file(file.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK) {
    *error = file + ": not a private key libssh can read (move it away to make a new one)";
    return nullptr;
  }
  return key;
}

// The next length-prefixed field of an SSH blob, past it; false when the
// blob ends first.
bool next_field(const unsigned char** at, size_t* left, const unsigned char** field,
                size_t* length) {
  if (*left < 4) return false;
  const unsigned char* p = *at;
  *length = size_t{p[0]} << 24 | size_t{p[1]} << 16 | size_t{p[2]} << 8 | p[3];
  if (*length > *left - 4) return false;
  *field = p + 4;
  *at = p + 4 + *length;
  *left -= 4 + *length;
  return true;
}

// The bits of an RSA key's modulus, from its public key blob (string
// "ssh-rsa", mpint e, mpint n); 0 when the blob cannot be read.
size_t rsa_bits(ssh_key key) {
  char* base64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &base64) != SSH_OK) return 0;
  std::vector<unsigned char> blob(std::strlen(base64));  // longer than the bytes it encodes
  size_t left = 0;
  const bool decoded =
      sodium_base642bin(blob.data(), blob.size(), base64, std::strlen(base64), nullptr, &left,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) == 0;
  ssh_string_free_char(base64);
  if (!decoded) return 0;
  const unsigned char* at = blob.data();
  size_t length = 0;
  const unsigned char* field = nullptr;
  int fields = 0;
  while (fields < 3 && next_field(&at, &left, &field, &length)) ++fields;
  size_t bits = 0;
  if (fields == 3) {
    while (length > 0 && *field == 0) {  // an mpint's sign byte
      ++field;
      --length;
    }
    if (length > 0) bits = length * 8 - static_cast<size_t>(std::countl_zero(*field));
  }
  return bits;
}

}  // namespace

std::string host_key_warning(ssh_key key, const std::string& file) {
  const enum ssh_keytypes_e type = ssh_key_type(key);
  if (type == SSH_KEYTYPE_ED25519) return "";
  const char* name = ssh_key_type_to_char(type);
  std::string kind = std::string("an ") + (name != nullptr ? name : "unknown") + " host key";
  const size_t bits = type == SSH_KEYTYPE_RSA ? rsa_bits(key) : 0;
  if (bits > 0) kind += " of " + std::to_string(bits) + " bits";
  const char* why = bits > 0 && bits < 2048 ? "too short to keep callers safe"
                                            : "not the Ed25519 key this host makes";
  return file + ": " + kind + ", " + why +
         "; to replace it, stop the host and move it away: the next start makes an Ed25519 key "
         "(callers who pinned the old one will be warned)";
}

ssh_key load_or_make_host_key(const std::string& file, std::string* error) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0) return read_key(file, st, error);
  if (errno != ENOENT) {
    *error = file + ": " + std::strerror(errno);
    return nullptr;
  }
  return make_key(file, error);
}

std::string key_fingerprint(ssh_key key) {
  unsigned char* hash = nullptr;
  size_t length = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK) return "";
  char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
  ssh_clean_pubkey_hash(&hash);
  if (text == nullptr) return "";
  std::string fingerprint = text;
  ssh_string_free_char(text);
  return fingerprint;
}

bool write_public_key(ssh_key key, const std::string& file) {
  char* base64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &base64) != SSH_OK) return false;
  const std::string line =
      std::string(ssh_key_type_to_char(ssh_key_type(key))) + " " + base64 + " bbs-host\n";
  ssh_string_free_char(base64);
  const int fd = open_own_file(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Callers' clients need the public half: it is readable by all even under
  // a service's UMask=0077.
  const bool written =
      fd >= 0 && ::fchmod(fd, 0644) == 0 && write_all(fd, line.data(), line.size());
  if (fd >= 0) ::close(fd);
  return written;
}

}  // namespace emu
