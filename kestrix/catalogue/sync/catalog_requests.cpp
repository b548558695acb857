/*
 * Asks the catalogue service whether its list differs from the stored one and fetches the archive,
 * over libcurl or a plain-HTTP client. Both checks post the stored version and give the reply to
 * one shared reader, which notes the offered version and file name in the request state. The
 * downloads build their URL from those two values, so the check has to run first. The stored
 * version is only read here; advancing it is left to the caller.
 */
#include "kestrix/catalogue/sync/catalog_requests.h"

#include <httplib.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <exception>
#include <vector>

#include <fmt/format.h>

#include "kestrix/catalogue/sync/catalog_config.h"
#include "kestrix/common/http/http_client.h"
#include "kestrix/common/http/pl_http.h"
#include "kestrix/common/http/url_parts.h"
#include "kestrix/common/log.h"
#include "kestrix/common/log_text.h"
#include "kestrix/common/reply_fields.h"

namespace kestrix {

namespace {

constexpr char kFormType[] = "application/x-www-form-urlencoded";
// Windows' internet error numbers, put into the failure message where the transfer gave no such
// code itself.
constexpr int kErrorHeaderNotFound = 12150;
constexpr int kErrorConnectionAborted = 12030;

bool quitSet(const CatalogRequestState& s) { return s.quitEvent && s.quitEvent->isSet(); }

void addMessage(CatalogRequestState& s, std::string line) {
  if (s.addMessage) s.addMessage(std::move(line));
}

int64_t nowSeconds() { return int64_t(std::time(nullptr)); }

// The rules both transports apply to the reply text of a version check.
VersionCheck readVersionReply(CatalogRequestState& s, const std::string& body, bool logMissingFlag) {
  if (body.find("flag=") == std::string::npos) {
    if (logMissingFlag) kxlog()->error("check pl version faild: {}.", LogSafeText(body));
    return VersionCheck::Failed;
  }
  const auto fields = ParseReplyFields(body);
  // The text search above also accepts "flag=" at the end of a longer name, so the parsed field is
  // looked up separately.
  const auto flagField = fields.find("flag");
  if (flagField == fields.end()) {
    kxlog()->error("check pl version failed, no flag in response: {}", LogSafeText(body));
    return VersionCheck::Failed;
  }
  // std::stoi and std::stoll throw on text that is no number or is out of range; the handler below
  // turns that into Failed.
  try {
    const int flag = std::stoi(flagField->second);
    if (flag == kVersionFlagExit) {
      kxlog()->error("check pl version: {}", kUpgradeText);
      s.exitRequested = true;
      if (s.fatalNotice) s.fatalNotice->EndProgram(kUpgradeText, kUpgradeCaption);
      return VersionCheck::Exit;
    }
    if (flag == kVersionFlagCurrent) {
      kxlog()->info("check pl version succeed flag={}.", flag);
      return VersionCheck::Current;
    }
    if (auto file = fields.find("file"); file != fields.end()) s.fileName = file->second;
    const auto version = fields.find("version");
    if (version == fields.end()) return flag == kVersionFlagDownload ? VersionCheck::Download : VersionCheck::Current;
    if (!version->second.empty()) s.offeredVersion = std::stoll(version->second);
    // The test is inequality, not greater-than: with 41 stored, an offered 40 is downloaded just
    // like 42, while flag 2 with version 41 gives Current. An empty version field compares against
    // the version offered earlier.
    return s.storedVersion != s.offeredVersion ? VersionCheck::Download : VersionCheck::Current;
  } catch (const std::exception& e) {
    kxlog()->error("check pl version error: {}", e.what());
    return VersionCheck::Failed;
  }
}

// The text needs at most 28 characters, 8 for "version=" and 20 for the longest signed 64-bit
// number, so the buffer cannot cut it.
std::string versionBody(int64_t version) {
  char body[260];
  std::snprintf(body, sizeof body, "version=%" PRId64, version);
  return body;
}

// Nothing is put between the two parts, so a configured base folder has to end with its own slash,
// as the default does.
std::string downloadBase(const CatalogRequestState& s) {
  return fmt::format("{}{}", catalogueDownloadBaseUrl(), s.fileName);
}

std::string downloadUrl(const std::string& base, int64_t version) {
  return fmt::format("{}?version={}", base, version);
}

// One GET of the catalogue archive over libcurl; false after its message (none for a quit).
bool downloadAttempt(CatalogRequestState& s, const std::string& base, const std::string& url, std::string& out) {
  // The callbacks note here why they refused to go on; kTransferStopped alone does not tell these
  // cases apart.
  enum class Stop { None, Status, NoLength, TooLarge, Quit } stop = Stop::None;
  int status = 0;
  int64_t length = -1;
  size_t received = 0;
  http::session_t session;
  session.timeouts = s.timeouts.download;
  http::transfer_t t;
  t.url = url;
  t.onHead = [&](int st, int64_t len) {
    status = st;
    length = len;
    if (st != 200) stop = Stop::Status;
    else if (len < 0) stop = Stop::NoLength;
    else if (len > kMaxCurlListBytes) stop = Stop::TooLarge;
    if (stop != Stop::None) return false;
    // The buffer is sized once, after the length has passed the limit, so it never exceeds 1048575
    // bytes.
    out.assign(size_t(len), '\0');
    return true;
  };
  t.onData = [&](const char* data, size_t n) {
    if (quitSet(s)) {
      stop = Stop::Quit;
      return false;
    }
    // Bytes beyond the announced length are dropped, which keeps the copy inside the buffer: with
    // 100 announced and 90 received, a chunk of 20 contributes 10.
    n = std::min(n, out.size() - received);
    std::copy(data, data + n, out.begin() + std::ptrdiff_t(received));
    received += n;
    return true;
  };
  t.keepGoing = [&] {
    if (!quitSet(s)) return true;
    stop = Stop::Quit;
    return false;
  };
  int rc = http::perform(session, t);
  if (rc == 0 && received == out.size()) return true;
  if (rc == 0) rc = kErrorConnectionAborted;  // the server closed before the announced length
  // The buffer was filled with zeros up front, so a partial transfer must not reach the caller as
  // if it were an archive.
  out.clear();
  // The file name in the base came from the server: it must not break the log lines.
  const std::string shown = LogSafeText(base);
  if (rc == http::kTransferStopped) {
    switch (stop) {
      case Stop::Status:
        addMessage(s, fmt::format("gamelist down fail:http status error:{},{}", shown, status));
        return false;
      case Stop::TooLarge:
        addMessage(s, fmt::format("game list size:{:s}:0x{:X}", shown, length));
        return false;
      // A missing length has no message of its own: it leaves the switch and shares the general
      // failure line below, with 12150 as its code.
      case Stop::NoLength:
        rc = kErrorHeaderNotFound;
        break;
      case Stop::Quit:
      case Stop::None:
        return false;
    }
  }
  addMessage(s, fmt::format("download gamelist file fail:{}, {}", shown, rc));
  return false;
}

}  // namespace

VersionCheck CheckVersionHttplib(CatalogRequestState& s) {
  const std::string url = catalogueVersionCheckUrl();
  try {
    const UrlParts parts = splitUrl(url);
    // The system's splitter gives an empty path for a URL that names none: no check is sent then.
    if (parts.error || parts.host.empty() || !parts.pathGiven || !parts.fits()) {
      kxlog()->error("init httpclient err,url={}", url);
      return VersionCheck::Failed;
    }
    CPlHttp client;
    if (!client.Init(fmt::format("{}:{}", parts.host, parts.port))) {
      kxlog()->error("http client init fail ");
      return VersionCheck::Failed;
    }
    client.headers["Connection"] = "close";
    client.headers["Content-type"] = kFormType;
    const std::string body = versionBody(s.storedVersion);
    std::string response;
    int error = 0;
    // A false result ends the check only together with an error code. With error 0 the response
    // still goes to the reader, which answers Failed if it holds no "flag=".
    if (!client.Post(url, body.c_str(), int(body.size()), kFormType, response, error) && error != 0) {
      kxlog()->error("report failed,err={}", httplib::to_string(httplib::Error(error)));
      kxlog()->error("send data to center fail,err={}", LogSafeText(response));
      return VersionCheck::Failed;
    }
    return readVersionReply(s, response, true);
  } catch (const std::exception& e) {
    kxlog()->error("check pl version error: {}", e.what());
    return VersionCheck::Failed;
  }
}

VersionCheck CheckVersionWinHttp(CatalogRequestState& s) {
  try {
    http::client_t client(catalogueVersionCheckUrl());
    const int t = s.timeouts.checkMs;
    client.session.setTimeouts(t, t, t, t);
    std::vector<char> response;
    client.request(response, {{"Connection", "close"}, {"Content-type", kFormType}}, versionBody(s.storedVersion));
    // With false, a reply lacking "flag=" ends as Failed without a log line on this transport.
    return readVersionReply(s, std::string(response.begin(), response.end()), false);
  } catch (const std::exception& e) {
    kxlog()->error("check pl version error: {}", e.what());
    return VersionCheck::Failed;
  }
}

bool DownloadListWinHttp(CatalogRequestState& s, std::string& out) {
  // Built once, so both attempts use the same base even if the settings file changes in between.
  const std::string base = downloadBase(s);
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A program that is ending does not start another request.
    if (quitSet(s)) break;
    // With 42 offered, the first request ends in version=42 and the second in the current time;
    // with 0 offered, both use the time.
    const int64_t version = attempt == 0 && s.offeredVersion >= 1 ? s.offeredVersion : nowSeconds();
    if (downloadAttempt(s, base, downloadUrl(base, version), out)) return true;
  }
  // A quit seen before the first attempt leaves the loop with the caller's text untouched, so it
  // is emptied here.
  out.clear();
  return false;
}

// Makes a single attempt and does not apply kMaxCurlListBytes, which belongs to the libcurl path.
bool DownloadListHttplib(CatalogRequestState& s, std::string& out) {
  const std::string base = downloadBase(s);
  const int64_t version = s.offeredVersion >= 1 ? s.offeredVersion : nowSeconds();
  CPlHttp client;
  client.quitEvent = s.quitEvent;
  return client.Download(downloadUrl(base, version), out);
}

}  // namespace kestrix
