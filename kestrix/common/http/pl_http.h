// CPlHttp: the catalogue's plain-HTTP client over cpp-httplib. One client for one server with a
// map of default request headers and a POST that returns the response text and the library's
// error code; plus Download, a GET of one URL into a byte string.
//
// Contract:
//  - Init(address): "host:port", "host" or either behind "http://". Empty -> false; already
//    initialised -> true and the first server stays. Any scheme but http throws
//    std::invalid_argument: every request of this client is plain HTTP.
//  - Post(): true only for status 200. `error` is the library's error code of the exchange
//    (0 Success, 2 Connection, 4 Read, 7 Canceled, ...), 1 when no exchange was tried.
//    `response` is the body, the status line's reason when the body is empty, or the JSON text
//    {"msg":"http client is not initialed"} without a client. A reply body above
//    kMaxPostReplyBytes cancels the exchange (error 7).
//  - Download(url, out): GET over plain HTTP to the URL's port whatever its scheme; true only
//    for status 200. The body is capped at kMaxDownloadBytes. After false, `out` may hold part
//    of a body and must not be used. When `quitEvent` is set while the download runs (also
//    while the server sends nothing, or before it starts), the download ends at once with false.
//  - Nothing but Init's scheme check throws. Log lines go to kxlog().
//  - Time-outs are members so that tests can shorten them (Post: 5 s connect, 5 s read and
//    write; Download: 10 s connect, 600 s read and write).
// Thread-safety: an object and its client belong to one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "platform/event.h"

namespace httplib {
class Client;
}

namespace kestrix {

inline constexpr size_t kMaxPostReplyBytes = size_t(1) << 20;
inline constexpr size_t kMaxDownloadBytes = size_t(256) << 20;

class CPlHttp {
 public:
  struct Timeouts {
    std::chrono::microseconds connect;
    std::chrono::microseconds read;
    std::chrono::microseconds write;
  };

  CPlHttp() = default;
  CPlHttp(const CPlHttp&) = delete;
  CPlHttp& operator=(const CPlHttp&) = delete;
  virtual ~CPlHttp();

  bool Init(std::string address);
  bool Post(const std::string& target, const char* body, int bodyLength, const char* contentType,
            std::string& response, int& error);
  void Release();
  bool Download(const std::string& url, std::string& out);

  bool initialised = false;
  std::map<std::string, std::string> headers;
  std::shared_ptr<httplib::Client> client;
  Timeouts postTimeouts{std::chrono::seconds(0) + std::chrono::microseconds(5000000), std::chrono::seconds(5),
                        std::chrono::seconds(5)};
  std::shared_ptr<platform::Event> quitEvent;  // may be null: the download runs to its end
  Timeouts downloadTimeouts{std::chrono::seconds(10), std::chrono::seconds(600), std::chrono::seconds(600)};
};

}  // namespace kestrix
