// The web console's secrets: the access token kept in WEBHOST.KEY, which the
// sysop's URL carries, and the session secrets the host gives a browser that
// showed the token, which its cookie carries. Neither is ever logged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace web {

inline constexpr char token_file[] = "WEBHOST.KEY";
// 128 random bits as lower-case hex.
inline constexpr size_t secret_length = 32;

// The token in `file` (the working directory's), made on the first start
// with libsodium's generator and kept at mode 0600. False and "FILE: why"
// when it is no regular file, others may read it, or it holds no token.
bool load_or_make_token(const std::string& file, std::string* token, std::string* error);
// A fresh secret of secret_length hex digits.
std::string new_secret();
// Compares in time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b);

// The session secrets given out, the newest kept: a browser past the
// oldest shows its token again.
class session_secrets {
 public:
  static constexpr size_t kept = 64;
  std::string issue();
  bool valid(std::string_view secret) const;

 private:
  std::vector<std::string> secrets_;  // oldest first
};

}  // namespace web
