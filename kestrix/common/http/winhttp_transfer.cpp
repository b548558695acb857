/*
 * Carries out one HTTP exchange on a fresh curl handle and reports it through the caller's
 * callbacks. perform() translates session and transfer into curl options and then blocks;
 * meanwhile curl calls onWrite and onProgress, which share a Context on perform's stack. The head
 * is announced lazily, before the first body bytes or after the exchange when there were none. A
 * callback that refuses sets `stopped`, which is how perform() tells a wanted stop from a failure.
 */
#include "kestrix/common/http/winhttp_transfer.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace http {

namespace {

// Concurrent callers wait in call_once until the first has finished, so no handle is created
// before curl is set up.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Context {
  CURL* curl;
  const transfer_t* transfer;
  bool headDone = false;
  bool stopped = false;
};

bool deliverHead(Context& c) {
  if (c.headDone) return true;
  // Set before the callback runs, so onHead is called at most once per transfer.
  c.headDone = true;
  long status = 0;
  // curl also reports -1 when the length is unknown, so the value can be passed on as it is.
  curl_off_t length = -1;
  curl_easy_getinfo(c.curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(c.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (c.transfer->onHead && !c.transfer->onHead(int(status), int64_t(length))) {
    c.stopped = true;
    return false;
  }
  return true;
}

// The unnamed parameter is curl's item size, which is always 1, so n is the byte count. Returning
// anything other than n makes curl abort.
size_t onWrite(char* data, size_t, size_t n, void* user) {
  auto& c = *static_cast<Context*>(user);
  // Bodies of redirects that are followed never reach here, so the first bytes belong to the
  // final response.
  if (!deliverHead(c)) return CURL_WRITEFUNC_ERROR;
  if (c.transfer->onData && !c.transfer->onData(data, n)) {
    c.stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// Installed only when keepGoing is set, hence no test for an empty function here. A non-zero
// result makes curl abort.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& c = *static_cast<Context*>(user);
  if (c.transfer->keepGoing()) return 0;
  c.stopped = true;
  return 1;
}

}  // namespace

// Several curl codes share one number: a reset, an empty reply and a body shorter than announced
// all become 12030. Codes without an entry become 12004.
int winhttpErrorFromCurl(int code) {
  switch (CURLcode(code)) {
    case CURLE_OK: return 0;
    case CURLE_UNSUPPORTED_PROTOCOL: return 12006;
    case CURLE_URL_MALFORMAT: return 12005;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return 12007;
    case CURLE_COULDNT_CONNECT: return 12029;
    case CURLE_OPERATION_TIMEDOUT: return 12002;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return 12030;
    case CURLE_WEIRD_SERVER_REPLY: return 12152;
    case CURLE_TOO_MANY_REDIRECTS: return 12156;
    case CURLE_SSL_CONNECT_ERROR: return 12157;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM: return 12175;
    case CURLE_OUT_OF_MEMORY: return 8;
    default: return 12004;
  }
}

int perform(const session_t& session, const transfer_t& transfer) {
  globalInit();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return 8;
  CURL* h = curl.get();
  Context ctx{h, &transfer};

  curl_slist* lines = nullptr;
  for (const auto& l : transfer.headerLines) lines = curl_slist_append(lines, l.c_str());
  // The Windows stack never sends "Expect: 100-continue".
  lines = curl_slist_append(lines, "Expect:");
  // curl keeps only the pointer, so the list has to live until the transfer is over. Being
  // declared after the handle, it is freed before it.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(lines, curl_slist_free_all);

  const bool secure = transfer.url.rfind("https:", 0) == 0;
  curl_easy_setopt(h, CURLOPT_URL, transfer.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  // Keeps curl from using signals for time-outs, which would not suit transfers on several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, session.userAgent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ctx);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);
  if (transfer.keepGoing) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ctx);
    // curl calls the progress function only when this is switched off.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  if (transfer.verb == "POST") {
    // With this option curl turns the POST into a GET on a 302; a verb set by
    // CURLOPT_CUSTOMREQUEST would be repeated after the redirect.
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // The explicit size lets the body contain NUL bytes and lack a terminator. curl does not copy
    // the body, and a null pointer would make it ask a read callback for data, hence the "".
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(transfer.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, transfer.body.data() ? transfer.body.data() : "");
  } else if (transfer.verb == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, transfer.verb.c_str());
  }
  const timeouts_t& t = session.timeouts;
  // curl's connect limit includes name resolution, so both are added: 2000 and 2000 give 4000 ms.
  if (t.connectMs > 0) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(t.connectMs) + (t.resolveMs > 0 ? t.resolveMs : 0));
  const int idleMs = t.sendMs > t.receiveMs ? t.sendMs : t.receiveMs;
  if (idleMs > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Rounded up to whole seconds, so 2500 ms become 3. Rounding down would turn 300 ms into 0,
    // which switches the check off.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long((idleMs + 999) / 1000));
  }

  CURLcode rc = curl_easy_perform(h);
  // Must come before the test of rc, because a stop by a callback also leaves an error in rc and
  // would be reported as 12004.
  if (ctx.stopped) return kTransferStopped;
  if (rc != CURLE_OK) return winhttpErrorFromCurl(rc);
  // A response without body bytes (or a 204) still reports its head.
  if (!deliverHead(ctx)) return kTransferStopped;
  // An HTTP status such as 404 also ends here with 0; only onHead learns of it.
  return 0;
}

}  // namespace http
