// http::client_t: a synchronous HTTP client bound to one URL; every request is a POST with the
// caller's headers (sent in the map's key order) and body, and returns the whole response body.
// The catalogue's version check uses it.
//
// Contract:
//  - The constructor splits the URL and throws http_error_t: 12005 for a text that is no URL
//    (no scheme, no host), 12006 for a scheme other than http/https, 122 for a host or path
//    longer than 255 characters.
//  - request() returns the body of a 200 response only. Any other status throws
//    http_error_t(&status) ("404 Not Found", empty for an unknown status); a failed exchange
//    throws the WinHTTP number with its text (12029 for a server that cannot be reached).
//  - The body is read as it arrives; Content-Length only sizes the first reservation. A body
//    above kMaxResponseBytes throws 12184 instead of growing further.
//  - session is public so that the owner sets the time-outs (defaults: none / 60 / 30 / 30 s).
// Thread-safety: a client and its requests belong to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestrix/common/http/http_error.h"
#include "kestrix/common/http/winhttp_transfer.h"

namespace http {

inline constexpr size_t kMaxResponseBytes = size_t(256) << 20;
inline constexpr size_t kHostChars = 256;
inline constexpr size_t kPathChars = 256;

class client_t : public std::enable_shared_from_this<client_t> {
 public:
  explicit client_t(const std::string& url);

  std::vector<char>& request(std::vector<char>& response, const std::map<std::string, std::string>& headers,
                             const std::string& body);

  session_t session;
  std::string url;
  bool secure = false;
  uint16_t port = 0;
  std::string host;
  std::string path;
  int method = 1;  // index into verbs(): every request is a POST
  static const char* const verbs[2];
};

// The send-and-read part of request(): runs a prepared transfer (its onHead and onData are
// replaced) and returns the 200 body in `response`; throws like request().
std::vector<char>& exchange(const session_t& session, transfer_t& transfer, std::vector<char>& response);

}  // namespace http
