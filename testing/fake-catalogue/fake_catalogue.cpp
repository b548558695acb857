/*
 * Plays an HTTP server for tests, answering from a table of canned responses and recording what
 * was asked. Tests fill the table by path and read the record back while connections are being
 * served, so one mutex guards both. Each connection runs through serve, which parses a request,
 * looks up its path without the query, logs it and replies. The response's mode decides whether
 * the reply is well formed or deliberately silent, stalled or cut short.
 */
#include "testing/fake-catalogue/fake_catalogue.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace fakes {

namespace {

// Checked before each read, so the buffer can exceed it by up to one read of 16384 bytes.
constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kMaxRequestBody = 16u << 20;

// The casts matter because tolower is undefined for negative char values other than EOF.
bool iequals(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower((unsigned char)x) == std::tolower((unsigned char)y); });
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

// Covers the usual codes; others get a placeholder, since clients go by the number.
const char* phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Reduces "http://host:port/p?q" and "/p?q" to "/p".
std::string pathOf(const std::string& target) {
  std::string t = target;
  if (size_t sep = t.find("://"); sep != std::string::npos && sep < t.find('/')) {
    size_t slash = t.find('/', sep + 3);
    t = slash == std::string::npos ? "/" : t.substr(slash);
  }
  return t.substr(0, t.find('?'));
}

}  // namespace

// Gives the first match when a header is repeated. An absent header and an empty one both give "",
// and headerCount tells them apart.
std::string CatalogueRequest::header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return "";
}

size_t CatalogueRequest::headerCount(const std::string& name) const {
  return size_t(std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); }));
}

CatalogueResponse textResponse(int status, std::string body, BodyMode mode) {
  CatalogueResponse r;
  r.status = status;
  // The body is shared and constant, so copying a response for each request does not copy its
  // bytes.
  r.body = std::make_shared<const std::string>(std::move(body));
  r.mode = mode;
  return r;
}

FakeCatalogue::FakeCatalogue(const std::string& address, uint16_t port) : address_(address) { start(address, port); }

FakeCatalogue::~FakeCatalogue() { stop(); }

// A second call for the same path replaces the response, also for connections already open,
// because the table is consulted anew for each request.
void FakeCatalogue::route(const std::string& path, CatalogueResponse response) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_[path] = std::move(response);
}

void FakeCatalogue::serveVersionCheck(std::string reply, const std::string& path) {
  route(path, textResponse(200, std::move(reply)));
}

void FakeCatalogue::serveFile(const std::string& path, std::string bytes) {
  route(path, textResponse(200, std::move(bytes)));
}

// Returns a copy, since connections may append to the record as soon as the lock is released.
std::vector<CatalogueRequest> FakeCatalogue::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

size_t FakeCatalogue::requestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

std::string FakeCatalogue::baseUrl() const { return "http://" + address_ + ":" + std::to_string(port()); }

bool FakeCatalogue::serve(int fd) {
  // Lives across requests: bytes received beyond one request are the beginning of the next and
  // must not be dropped.
  std::string buf;
  char chunk[16384];
  while (!stopping()) {
    // Head.
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (buf.size() > kMaxHead) return false;
      ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buf.append(chunk, size_t(n));
    }
    CatalogueRequest req;
    std::string head = buf.substr(0, end);
    buf.erase(0, end + 4);
    size_t lineEnd = head.find("\r\n");
    std::string first = head.substr(0, lineEnd);
    // The target lies between the first and the last space. A line with fewer than two spaces ends
    // the connection without a reply.
    size_t a = first.find(' '), b = first.rfind(' ');
    if (a == std::string::npos || b == a) return false;
    req.method = first.substr(0, a);
    req.target = first.substr(a + 1, b - a - 1);
    req.version = first.substr(b + 1);
    req.path = pathOf(req.target);
    // pos stands on the line break before a header, hence the + 2 to reach its text. A line
    // without a colon is skipped.
    for (size_t pos = lineEnd; pos != std::string::npos && pos < head.size();) {
      size_t next = head.find("\r\n", pos + 2);
      std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      if (size_t colon = line.find(':'); colon != std::string::npos)
        req.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
      pos = next;
    }
    // Body (our clients always send Content-Length).
    const std::string cl = req.header("Content-Length");
    // A value that is not a number counts as 0, so any body bytes would then be parsed as the next
    // request.
    const size_t length = cl.empty() ? 0 : std::strtoul(cl.c_str(), nullptr, 10);
    if (length > kMaxRequestBody) return false;
    while (buf.size() < length) {
      ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buf.append(chunk, size_t(n));
    }
    req.body = buf.substr(0, length);
    buf.erase(0, length);

    CatalogueResponse res;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = routes_.find(req.path);
      // Copied under the lock, so that a slow or stalled send holds up neither other connections
      // nor the test.
      res = it != routes_.end() ? it->second : textResponse(404, "not found");
      // Logged before the reply goes out, so a client that has its answer can rely on finding the
      // request in the record.
      requests_.push_back(req);
    }
    // Any mode other than ContentLength ends the connection, even if the client wanted to keep it.
    const bool closeAfter = iequals(req.header("Connection"), "close") || req.version == "HTTP/1.0" ||
                            res.mode != BodyMode::ContentLength;
    // Sends nothing and holds the connection until the client gives up or the socket is shut down,
    // which exercises the client's timeout.
    if (res.mode == BodyMode::Silent) {
      while (recv(fd, chunk, sizeof chunk, 0) > 0) {
      }
      return false;
    }
    const std::string& body = *res.body;
    std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + (res.reason.empty() ? phrase(res.status) : res.reason) + "\r\n";
    for (const auto& [n, v] : res.headers) out += n + ": " + v + "\r\n";
    // The two broken modes announce the full length as well; that is how the client can tell that
    // half a body is incomplete.
    if (res.mode == BodyMode::ContentLength || res.mode == BodyMode::CloseMidBody || res.mode == BodyMode::StallMidBody)
      out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (res.mode == BodyMode::Chunked) out += "Transfer-Encoding: chunked\r\n";
    if (closeAfter) out += "Connection: close\r\n";
    out += "\r\n";
    if (!fakekit::sendAll(fd, out.data(), out.size())) return false;
    switch (res.mode) {
      case BodyMode::ContentLength:
      case BodyMode::CloseDelimited:
        if (!fakekit::sendAll(fd, body.data(), body.size())) return false;
        break;
      case BodyMode::CloseMidBody:
        fakekit::sendAll(fd, body.data(), body.size() / 2);
        break;
      case BodyMode::StallMidBody:
        fakekit::sendAll(fd, body.data(), body.size() / 2);
        // Keeps the connection open after half the body, so the client sees a stall and not an
        // end.
        while (recv(fd, chunk, sizeof chunk, 0) > 0) {
        }
        return false;
      case BodyMode::Chunked: {
        for (size_t at = 0; at < body.size(); at += 4096) {
          const size_t n = std::min<size_t>(4096, body.size() - at);
          char size[32];
          // Chunk sizes are hexadecimal: a body of 5000 bytes goes out as chunks 1000 and 388,
          // then the closing 0.
          std::snprintf(size, sizeof size, "%zx\r\n", n);
          if (!fakekit::sendAll(fd, size, std::strlen(size)) || !fakekit::sendAll(fd, body.data() + at, n) ||
              !fakekit::sendAll(fd, "\r\n", 2))
            return false;
        }
        if (!fakekit::sendAll(fd, "0\r\n\r\n", 5)) return false;
        break;
      }
      case BodyMode::Silent:
        break;
    }
    if (closeAfter) {
      // Ends only the sending side. Closing outright with unread input could make TCP reset the
      // connection and lose the end of the reply.
      shutdown(fd, SHUT_WR);
      // Let the client read everything before the socket goes.
      while (recv(fd, chunk, sizeof chunk, 0) > 0) {
      }
      return false;
    }
  }
  return false;
}

}  // namespace fakes
