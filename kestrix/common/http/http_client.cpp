/*
 * Runs one blocking exchange per request: the constructor splits the URL once, request() builds a
 * transfer from the kept parts, and exchange() installs the callbacks and turns the outcome into a
 * body or an http_error_t.
 */
#include "kestrix/common/http/http_client.h"

#include <algorithm>

#include "kestrix/common/http/large_buffer.h"
#include "kestrix/common/http/url_parts.h"

namespace http {

namespace {
constexpr int kErrorInsufficientBuffer = 122;
constexpr int kErrorResponseDrainOverflow = 12184;
constexpr size_t kDefaultReserve = 4096;
}  // namespace

const char* const client_t::verbs[2] = {"GET", "POST"};

client_t::client_t(const std::string& u) : url(u) {
  kestrix::UrlParts parts = kestrix::splitUrl(u);
  if (parts.error) throw http_error_t(parts.error);
  if (!parts.fits(kHostChars, kPathChars))
    throw http_error_t(kErrorInsufficientBuffer);
  secure = parts.secure();
  port = parts.port;
  host = parts.host;
  path = parts.path;
}

std::vector<char>& client_t::request(std::vector<char>& response, const std::map<std::string, std::string>& headers,
                                     const std::string& body) {
  transfer_t t;
  t.verb = verbs[method];
  t.url = (secure ? "https://" : "http://") + host + ":" + std::to_string(port) + path;
  for (const auto& [name, value] : headers) t.headerLines.push_back(name + ": " + value);
  t.body = body;
  return exchange(session, t, response);
}

// The body is appended, so bytes already in response stay in front and count toward the cap. The
// callbacks left in t refer to locals of this call and must not run after it returns.
std::vector<char>& exchange(const session_t& session, transfer_t& t, std::vector<char>& response) {
  int status = 0;
  bool tooLarge = false;
  t.onHead = [&](int s, int64_t length) {
    status = s;
    if (s != 200) return false;
    const size_t want = length >= 0 ? size_t(std::min<int64_t>(length, int64_t(kMaxResponseBytes))) : kDefaultReserve;
    kestrix::reserveLargeBuffer(response, response.size() + want);
    return true;
  };
  t.onData = [&](const char* data, size_t n) {
    // Comparing with the room left avoids a sum that could wrap: with 10 bytes left, n = 11 stops
    // the transfer.
    if (n > kMaxResponseBytes - response.size()) {
      tooLarge = true;
      return false;
    }
    response.insert(response.end(), data, data + n);
    return true;
  };
  const int rc = perform(session, t);
  if (rc == kTransferStopped) {
    // Both callbacks can stop the transfer; tooLarge tells an oversized body from a status other
    // than 200.
    if (tooLarge) throw http_error_t(kErrorResponseDrainOverflow);
    throw http_error_t(&status);
  }
  if (rc != 0) throw http_error_t(rc);
  return response;
}

}  // namespace http
