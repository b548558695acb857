// One synchronous HTTP exchange over libcurl, with the behaviour and error numbers of the
// Windows HTTP stack this program was written against:
//  - redirects are followed (at most 10), never from https to http;
//  - the four time-outs of a session (name resolution, connect, send, receive; 0 = none) become
//    curl's connect time-out and a "no progress for that long" abort;
//  - failures come back as WinHTTP numbers (12029 cannot connect, 12002 timed out, 12007 name
//    not resolved, 12030 connection reset or ended early, 12005 bad URL, 12006 bad scheme, ...);
//  - certificates are checked as the system would (curl's defaults).
// The body is handed to the caller as it arrives; the caller decides what to keep and may stop
// the transfer, also between arrivals (keepGoing). Proxies named by the environment are used like the system's default proxy.
// Thread-safety: perform() may run on many threads at once; a transfer_t belongs to one call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace http {

struct timeouts_t {
  int resolveMs = 0;
  int connectMs = 60000;
  int sendMs = 30000;
  int receiveMs = 30000;
};

// What a WinHTTP session carries for its requests.
struct session_t {
  std::string userAgent = "A WinHTTP download Program/1.0";
  timeouts_t timeouts;
  void setTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs) {
    timeouts = {resolveMs, connectMs, sendMs, receiveMs};
  }
};

struct transfer_t {
  std::string verb = "GET";  // "GET" or "POST"
  std::string url;           // absolute http or https URL
  std::vector<std::string> headerLines;  // "Name: value", sent in this order
  std::string_view body;                 // request data (POST)
  // Once, when the final response's head is in: its status and Content-Length (-1 when the
  // response has none). Returning false stops the transfer.
  std::function<bool(int status, int64_t contentLength)> onHead;
  // Body bytes as they arrive. Returning false stops the transfer.
  std::function<bool(const char* data, size_t size)> onData;
  // Polled while the transfer runs, also while no byte arrives (at least once a second).
  // Returning false stops the transfer, so a caller can give up on a silent server.
  std::function<bool()> keepGoing;
};

// perform() result when a callback stopped the transfer.
inline constexpr int kTransferStopped = -1;

// 0 when the exchange completed, kTransferStopped, or a WinHTTP error number.
int perform(const session_t& session, const transfer_t& transfer);

// The WinHTTP number for a libcurl result code (0 for CURLE_OK).
int winhttpErrorFromCurl(int curlCode);

}  // namespace http
