// What the web console reads of a browser's request before it serves it:
// the session cookie, the token the page shows to get one, and whether a
// WebSocket comes from the page's own origin. Plain text in, no state.
#pragma once

#include <string_view>

namespace web {

inline constexpr char session_cookie[] = "vantor_session";

// The value of cookie `name` in a Cookie header ("a=1; vantor_session=...");
// empty when it is not there.
std::string_view cookie_value(std::string_view header, std::string_view name);
// TOKEN of an Authorization header "Bearer TOKEN"; empty for any other.
std::string_view bearer_token(std::string_view authorization);
// A WebSocket's Origin is the page's own when it names the scheme the host
// serves and the host the browser asked for (its Host header), exactly.
bool same_origin(std::string_view origin, std::string_view host, bool tls);

}  // namespace web
