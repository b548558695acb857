/*
 * Runs http::client_t and http::perform against a FakeCatalogue on loopback, and checks the bytes
 * the server receives and the outcome the caller sees. Most tests go through post(), which builds
 * a client, sends one POST and turns a thrown http_error_t into a plain Outcome that can be
 * compared field by field. The URL test constructs clients directly, because a bad URL must
 * already throw in the constructor. The last test drives perform() without a client, since it
 * needs the keepGoing callback of the transfer.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "kestrix/common/http/http_client.h"
#include "kestrix/common/http/http_texts.h"
#include "testing/fake-catalogue/fake_catalogue.h"
#include "testing/netns/private_network.h"

using fakes::BodyMode;
using fakes::textResponse;

namespace {

constexpr uint16_t kCheckPort = 9099;

struct Outcome {
  bool thrown = false;
  std::string message;
  // Stays -1 unless an error was caught. 0 could not serve as the mark, because an HTTP status
  // failure such as 404 is thrown with code 0.
  int code = -1;
  std::vector<char> body;
};

Outcome post(const std::string& url, std::map<std::string, std::string> headers = {}, std::string body = "version=0") {
  Outcome o;
  try {
    http::client_t c(url);
    // Two seconds for each of the four limits, so that an exchange that hangs fails the test soon.
    c.session.setTimeouts(2000, 2000, 2000, 2000);
    c.request(o.body, headers, body);
  } catch (const http::http_error_t& e) {
    o.thrown = true;
    o.message = e.what();
    o.code = e.code;
  }
  return o;
}

}  // namespace

// The route is replaced before each post, so all cases share one path and one server. The 404 and
// 429 cases expect code 0 with the status text alone, while the cut body expects a WinHTTP number
// although its status is 200.
TEST(HttpClient, ResponsesOfTheCatalogueFake) {
  fakes::FakeCatalogue fake("127.0.0.1", testing::testPort(kCheckPort));
  const std::string big(200000, 'z');
  struct Case {
    const char* name;
    fakes::CatalogueResponse response;
    std::string body;       // when no error
    std::string message;    // when an error is expected
    int code;
  } cases[] = {
      {"200 with an empty body", textResponse(200, ""), "", "", 0},
      {"200 with a body", textResponse(200, "flag=1&file=a.zip"), "flag=1&file=a.zip", "", 0},
      {"no Content-Length, chunked", textResponse(200, big, BodyMode::Chunked), big, "", 0},
      {"no Content-Length, ended by close", textResponse(200, big, BodyMode::CloseDelimited), big, "", 0},
      {"404", textResponse(404, "missing"), "", "404 Not Found", 0},
      {"429 has no text", textResponse(429, ""), "", "", 0},
      {"body cut by a close", textResponse(200, big, BodyMode::CloseMidBody), "",
       "Win32 Error(12030) " + http::winhttp_error_text().at(12030), 12030},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.route("/login/checkVersion", c.response);
    Outcome o = post(fake.baseUrl() + "/login/checkVersion");
    // Status alone is not enough here: the cut body has status 200 and is recognised as a failure
    // only by its code 12030.
    const bool errorExpected = c.response.status != 200 || c.code != 0;
    EXPECT_EQ(o.thrown, errorExpected);
    if (errorExpected) {
      EXPECT_EQ(o.message, c.message);
      EXPECT_EQ(o.code, c.code);
    } else {
      EXPECT_EQ(std::string(o.body.begin(), o.body.end()), c.body);
    }
  }
}

TEST(HttpClient, SendsOnePostWithTheHeadersInMapOrder) {
  fakes::FakeCatalogue fake("127.0.0.1", testing::testPort(kCheckPort));
  fake.serveVersionCheck("flag=1");
  // The query must reach the server and the fragment must not, so the expected target ends at
  // "?x=1".
  Outcome o = post(fake.baseUrl() + "/login/checkVersion?x=1#frag",
                   {{"Content-type", "application/x-www-form-urlencoded"}, {"Connection", "close"}}, "version=42");
  ASSERT_FALSE(o.thrown) << o.message;
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/login/checkVersion?x=1");
  EXPECT_EQ(r.body, "version=42");
  EXPECT_EQ(r.header("User-Agent"), "A WinHTTP download Program/1.0");
  // One header, although curl adds a Content-Type of its own to a POST when none is given; a
  // second one would mean the caller's header did not replace it.
  EXPECT_EQ(r.headerCount("Content-Type"), 1u);
  EXPECT_EQ(r.header("Expect"), "");
  std::vector<std::string> names;
  for (const auto& h : r.headers)
    if (h.first == "Connection" || h.first == "Content-type") names.push_back(h.first);
  // "Connection" sorts before "Content-type" because 'n' is less than 't' at the fourth letter.
  // The initialiser lists them the other way round, so the order seen must come from the map.
  EXPECT_EQ(names, (std::vector<std::string>{"Connection", "Content-type"}));
}

TEST(HttpClient, FailuresCarryTheWinHttpNumbersAndTexts) {
  // The probe server is destroyed at the end of the inner scope, which leaves a port number that
  // was just in use and now has no listener.
  uint16_t closedPort;
  {
    fakes::FakeCatalogue probe;
    closedPort = probe.port();
  }
  Outcome refused = post("http://127.0.0.1:" + std::to_string(closedPort) + "/login/checkVersion");
  EXPECT_EQ(refused.code, 12029);
  EXPECT_EQ(refused.message, "Win32 Error(12029) Returned if connection to the server failed.");

  struct Case {
    const char* url;
    int code;
  } bad[] = {{"example.com/login", 12005}, {"http://", 12005}, {"http://h:99999/", 12005}, {"ftp://h/x", 12006}};
  // The four URLs lack a scheme, lack a host, exceed port 65535 and name a foreign scheme. Only
  // the last gives 12006. Without a throw, ADD_FAILURE records the case and the loop goes on.
  for (const auto& c : bad) {
    SCOPED_TRACE(c.url);
    try {
      http::client_t client(c.url);
      ADD_FAILURE() << "constructed";
    } catch (const http::http_error_t& e) {
      EXPECT_EQ(e.code, c.code);
    }
  }
  // A number outside the table carries the system's text with its line end.
  http::http_error_t denied(5);
  EXPECT_EQ(std::string(denied.what()).rfind("Win32 Error(5) : ", 0), 0u);
  // Table texts follow the number after a single space, system texts after " : ", and the system's
  // line end is kept.
  EXPECT_EQ(std::string(denied.what()).substr(std::string(denied.what()).size() - 2), "\r\n");
}

TEST(HttpClient, FollowsRedirects) {
  fakes::FakeCatalogue fake("127.0.0.1", testing::testPort(kCheckPort));
  fake.serveVersionCheck("flag=1");
  auto moved = textResponse(302, "");
  moved.headers = {{"Location", "/login/checkVersion"}};
  fake.route("/old", moved);
  Outcome o = post(fake.baseUrl() + "/old");
  ASSERT_FALSE(o.thrown) << o.message;
  EXPECT_EQ(std::string(o.body.begin(), o.body.end()), "flag=1");
  // One request for /old and one for the Location target, which is relative and so resolved
  // against the same server.
  EXPECT_EQ(fake.requestCount(), 2u);
}

TEST(HttpClient, KeepGoingEndsATransferWhileTheServerIsSilent) {
  fakes::FakeCatalogue fake("127.0.0.1", testing::testPort(kCheckPort));
  fake.route("/xml/list.zip", textResponse(200, "", BodyMode::Silent));
  http::session_t session;
  // The limits are far above the five seconds allowed below, so a pass shows that keepGoing ended
  // the transfer and not a time-out.
  session.setTimeouts(30000, 30000, 60000, 60000);
  http::transfer_t t;
  t.url = fake.baseUrl() + "/xml/list.zip";
  const auto start = std::chrono::steady_clock::now();
  // Turns false after 300 ms. The transfer ends at the next poll, which may come up to about a
  // second later, hence the wide margin in the final check.
  t.keepGoing = [&] { return std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300); };
  EXPECT_EQ(http::perform(session, t), http::kTransferStopped);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}
