/*
 * Cuts a URL into parts from left to right: scheme, then fragment, authority and path, then host
 * and port within the authority. Each step works on views into the caller's text, and strings are
 * copied only into the result. The first violation returns at once with an error number, so parts
 * found before it may already be filled in and callers must test `error` first.
 */
#include "kestrix/common/http/url_parts.h"

#include <algorithm>
#include <cctype>

namespace kestrix {

UrlParts splitUrl(std::string_view url) {
  UrlParts p;
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) {
    p.error = kUrlInvalid;
    return p;
  }
  p.scheme.assign(url.substr(0, sep));
  // Lower-casing comes first because the comparison below and secure() match lower case only. The
  // unsigned char parameter keeps bytes above 127 from reaching tolower as negative values.
  std::transform(p.scheme.begin(), p.scheme.end(), p.scheme.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  if (!std::all_of(p.scheme.begin(), p.scheme.end(), [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; })) {
    p.error = kUrlInvalid;
    return p;
  }
  if (p.scheme != "http" && p.scheme != "https") {
    p.error = kUrlUnrecognizedScheme;
    return p;
  }
  std::string_view rest = url.substr(sep + 3);
  // The fragment goes first, so that a '/' or '?' inside it cannot be taken for the start of the
  // path.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  const size_t authEnd = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authEnd);
  std::string_view path = authEnd == std::string_view::npos ? std::string_view() : rest.substr(authEnd);
  // The last '@' ends the user part, so a password containing '@' does not leak into the host.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);

  std::string_view host = authority, port;
  // An IPv6 literal has colons of its own, so the port is looked for only after the bracket:
  // "[::1]:8080" gives host "[::1]" and port "8080".
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      p.error = kUrlInvalid;
      return p;
    }
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') {
        p.error = kUrlInvalid;
        return p;
      }
      port = after.substr(1);
    }
  } else if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty() || host.find_first_of(" \t\r\n") != std::string_view::npos) {
    p.error = kUrlInvalid;
    return p;
  }
  p.host.assign(host);
  p.port = p.secure() ? 443 : 80;
  if (!port.empty()) {
    uint32_t v = 0;
    for (char c : port) {
      // Testing the range at each digit keeps v at 65535 or less before the next multiplication,
      // so it cannot overflow however long the text is.
      if (c < '0' || c > '9' || (v = v * 10 + uint32_t(c - '0')) > 65535) {
        p.error = kUrlInvalid;
        return p;
      }
    }
    // The length test turns down zero-padded ports such as "000080", whose value would pass.
    if (v == 0 || port.size() > 5) {
      p.error = kUrlInvalid;
      return p;
    }
    p.port = uint16_t(v);
  }
  // Must be read before "/" is filled in, as afterwards the two cases look alike.
  p.pathGiven = !path.empty();
  if (path.empty()) p.path = "/";
  else if (path[0] == '?') p.path = "/" + std::string(path);
  else p.path.assign(path);
  return p;
}

}  // namespace kestrix
