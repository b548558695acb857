// fake-catalogue: a stand-in for the cloud catalogue service on a loopback address, speaking
// HTTP/1.1 with its own minimal parser and writer. Every method and every request target reaches
// the same table of routes: an absolute-form target ("http://host:port/path?q") is reduced to its
// path first, and the query is ignored for matching. Unknown paths answer 404.
// A route answers with a status, a body and how the body travels: with Content-Length, chunked,
// delimited by closing the connection (no Content-Length), cut off by a close in the middle,
// stalled in the middle (half the body, then nothing until the client goes), or not at all
// (silent). Every request is recorded.
//
// Thread-safety: all public members may be called from any thread while the server runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "testing/fakekit/loopback_server.h"

namespace fakes {

enum class BodyMode { ContentLength, Chunked, CloseDelimited, CloseMidBody, StallMidBody, Silent };

struct CatalogueResponse {
  int status = 200;
  std::string reason;  // default: the usual phrase of the status
  std::shared_ptr<const std::string> body = std::make_shared<const std::string>();
  BodyMode mode = BodyMode::ContentLength;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct CatalogueRequest {
  std::string method, target, path, version;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // First value of a header (name compared without regard to case); "" when absent.
  std::string header(const std::string& name) const;
  size_t headerCount(const std::string& name) const;
};

CatalogueResponse textResponse(int status, std::string body, BodyMode mode = BodyMode::ContentLength);

class FakeCatalogue : public fakekit::LoopbackServer {
 public:
  explicit FakeCatalogue(const std::string& address = "127.0.0.1", uint16_t port = 0);
  ~FakeCatalogue() override;

  void route(const std::string& path, CatalogueResponse response);
  // The version check: "flag=..&file=..&version=.." at /login/checkVersion.
  void serveVersionCheck(std::string reply, const std::string& path = "/login/checkVersion");
  void serveFile(const std::string& path, std::string bytes);

  std::vector<CatalogueRequest> requests() const;
  size_t requestCount() const;
  std::string baseUrl() const;  // "http://ADDRESS:PORT"

 private:
  bool serve(int fd) override;

  std::string address_;
  mutable std::mutex mutex_;
  std::map<std::string, CatalogueResponse> routes_;
  std::vector<CatalogueRequest> requests_;
};

}  // namespace fakes
