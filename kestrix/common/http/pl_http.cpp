#include "kestrix/common/http/pl_http.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "kestrix/common/http/large_buffer.h"
#include "kestrix/common/http/url_parts.h"
#include "kestrix/common/log.h"
#include "kestrix/common/log_text.h"
#include "kestrix/common/scope_guard.h"
#include "platform/waitable.h"

namespace kestrix {

namespace {

void applyTimeouts(httplib::Client& c, const CPlHttp::Timeouts& t) {
  c.set_connection_timeout(t.connect);
  c.set_read_timeout(t.read);
  c.set_write_timeout(t.write);
}

// The library as this client uses it knows only plain HTTP; refuse other schemes up front
// (the packaged library would otherwise open TLS for "https://").
void requirePlainHttp(const std::string& address) {
  const size_t sep = address.find("://");
  if (sep == std::string::npos) return;
  std::string scheme = address.substr(0, sep);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (scheme != "http") throw std::invalid_argument("'" + scheme + "' scheme is not supported.");
}

}  // namespace

CPlHttp::~CPlHttp() { Release(); }

bool CPlHttp::Init(std::string address) {
  if (initialised) return true;
  if (address.empty()) return false;
  requirePlainHttp(address);
  client = std::make_shared<httplib::Client>(address);
  if (client && client->is_valid()) {
    initialised = true;
    applyTimeouts(*client, postTimeouts);
  } else {
    client.reset();
  }
  kxlog()->error("http client init {}", initialised ? "ok" : "fail");
  return initialised;
}

bool CPlHttp::Post(const std::string& target, const char* body, int bodyLength, const char* contentType,
                   std::string& response, int& error) {
  response.clear();
  error = int(httplib::Error::Unknown);
  if (!client) {
    response = R"({"msg":"http client is not initialed"})";
    kxlog()->error("post http data failed,http obj is not initialized");
    return false;
  }
  httplib::Request req;
  req.method = "POST";
  req.path = target;
  for (const auto& [name, value] : headers) req.headers.emplace(name, value);
  if (contentType) req.headers.emplace("Content-Type", contentType);
  if (body && bodyLength > 0) req.body.assign(body, size_t(bodyLength));
  std::string received;
  req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
    if (n > kMaxPostReplyBytes - received.size()) {
      kxlog()->error("post http data failed,reply over {} bytes", kMaxPostReplyBytes);
      return false;
    }
    received.append(data, n);
    return true;
  };
  httplib::Response res;
  httplib::Error err = httplib::Error::Success;
  const bool got = client->send(req, res, err);
  error = int(err);
  if (!got) {
    kxlog()->error("post http data failed,connect is invalid");
    return false;
  }
  if (res.status != 200) {
    response = received.empty() ? res.reason : received;
    kxlog()->error("post http data failed,return status = {}", res.status);
    return false;
  }
  response = std::move(received);
  return true;
}

void CPlHttp::Release() {
  if (!client) return;
  initialised = false;
  client->stop();
  client.reset();
}

bool CPlHttp::Download(const std::string& url, std::string& out) {
  // The catalogue's file name in the URL came from the server: logged with its controls escaped.
  const std::string shown = LogSafeText(url);
  kxlog()->info("begin down load game data list, url = {}", shown);
  out.clear();
  const UrlParts parts = splitUrl(url);
  if (parts.error || !parts.fits()) {
    kxlog()->error("download file err,invalid url。url={}", shown);
    return false;
  }
  httplib::Client cli(parts.host, parts.port);
  applyTimeouts(cli, downloadTimeouts);
  const std::shared_ptr<platform::Event> quit = quitEvent;
  if (quit && quit->isSet()) return false;
  // A quit while the server sends nothing would otherwise wait for the read time-out: a watcher
  // drops the connection. The client drops it only while its request is in flight (it may still
  // be connecting), so the watcher asks again until the GET has returned.
  platform::Event finished(platform::EventReset::Manual);
  std::thread watcher;
  // Ends the watcher on every way out of the GET, an exception included.
  ScopeGuard endWatcher([&] {
    if (!watcher.joinable()) return;
    finished.set();
    watcher.join();
  });
  if (quit) {
    try {
      watcher = std::thread([&cli, &finished, quit] {
        if (platform::waitForMultiple({quit.get(), &finished}, false, platform::kInfinite) != platform::kWaitObject0)
          return;
        do cli.stop();
        while (!finished.wait(20));
      });
    } catch (const std::system_error& e) {
      kxlog()->warn("download runs without its quit watcher: {}", e.what());
    }
  }
  bool overCap = false;
  auto reserve = [&](const httplib::Response& head) {
    // The announced length only sizes the first reservation, within the cap.
    if (head.has_header("Content-Length")) {
      const uint64_t announced = std::strtoull(head.get_header_value("Content-Length").c_str(), nullptr, 10);
      reserveLargeBuffer(out, size_t(std::min<uint64_t>(announced, kMaxDownloadBytes)));
    }
    return true;
  };
  auto res = cli.Get(parts.path, reserve, [&](const char* data, size_t n) {
    if (data == nullptr || n == 0) {
      kxlog()->error("download pl err,invalid data。url={}", shown);
      return false;
    }
    if (n > kMaxDownloadBytes - out.size()) {
      overCap = true;
      return false;
    }
    out.append(data, n);
    return !(quit && quit->isSet());
  });
  endWatcher.action();
  endWatcher.Dismiss();
  if (quit && quit->isSet()) return false;
  if (overCap) kxlog()->error("download pl err,body over {} bytes。url={}", kMaxDownloadBytes, shown);
  if (!res) return false;
  kxlog()->info("down load game data list finish, url = {}, status = {}", shown, res->status);
  return res->status == 200;
}

}  // namespace kestrix
