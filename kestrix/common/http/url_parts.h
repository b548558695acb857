// Splitting of http and https URLs the way both HTTP clients of kestrix need it:
// scheme://[user[:password]@]host[:port][/path][?query][#fragment].
// The path keeps its query and loses the fragment; an empty path reads as "/"; a missing port
// is the scheme's default (80, 443). Failures carry the WinHTTP numbers: 12005 for a text that
// is no URL (no "scheme://", no host, a bad port), 12006 for a scheme other than http/https.
// Pure function, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrix {

inline constexpr int kUrlInvalid = 12005;
inline constexpr int kUrlUnrecognizedScheme = 12006;
// Capacity of the host and path buffers of the system's URL splitter, the NUL included.
inline constexpr size_t kUrlPartChars = 260;

struct UrlParts {
  int error = 0;        // 0, kUrlInvalid or kUrlUnrecognizedScheme
  std::string scheme;   // "http" or "https", lower case
  std::string host;     // as written (an IPv6 literal keeps its brackets)
  uint16_t port = 0;
  std::string path;     // "/..." with the query
  bool pathGiven = false;  // false when the URL names no path and no query ("/" stands in)
  bool secure() const { return scheme == "https"; }
  // Whether host and path fit buffers of these capacities, the terminating NUL included.
  bool fits(size_t hostChars = kUrlPartChars, size_t pathChars = kUrlPartChars) const {
    return host.size() < hostChars && path.size() < pathChars;
  }
};

UrlParts splitUrl(std::string_view url);

}  // namespace kestrix
