/*
 * Tests CPlHttp against fake servers on loopback, covering both the values returned to the caller
 * and the log lines written. Post needs a successful Init first, and the tests walk through that
 * order: no client, a client bound to its first server, and a client dropped by Release. Download
 * is used without any Init, as it takes its server from the URL. LogCapture is created before the
 * calls whose log lines are checked.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "kestrix/common/http/pl_http.h"
#include "kestrix/common/tests/log_capture.h"
#include "testing/fake-catalogue/fake_catalogue.h"
#include "testing/netns/private_network.h"

using fakes::BodyMode;
using fakes::textResponse;
using kestrix::CPlHttp;

namespace {

constexpr uint16_t kCheckPort = 9099;
constexpr uint16_t kDownloadPort = 8099;
constexpr char kForm[] = "application/x-www-form-urlencoded";

// Gives the address without a scheme, one of the forms Init accepts.
std::string hostPort(const fakes::FakeCatalogue& f) { return "127.0.0.1:" + std::to_string(f.port()); }

// Brings the limits of Post and Download down to two seconds, so that the 600-second download
// limits cannot hold up a failing test. The tests call it before Init or Download.
void shorten(CPlHttp& h) {
  h.postTimeouts = {std::chrono::seconds(2), std::chrono::seconds(2), std::chrono::seconds(2)};
  h.downloadTimeouts = h.postTimeouts;
}

}  // namespace

TEST(PlHttp, PostWithoutAClientNeverSendsAndSaysWhy) {
  LogCapture log;
  CPlHttp h;
  EXPECT_FALSE(h.Init(""));
  // The old text and the -1 below must both be overwritten, which shows that Post sets its outputs
  // even when it sends nothing.
  std::string response = "stale";
  int error = -1;
  EXPECT_FALSE(h.Post("http://127.0.0.1:1/x", "a", 1, kForm, response, error));
  EXPECT_EQ(error, 1);
  EXPECT_EQ(response, R"({"msg":"http client is not initialed"})");
  EXPECT_TRUE(log.has("error post http data failed,http obj is not initialized"));
  // The object is still not initialised at this point, so Init gets as far as checking the scheme.
  EXPECT_THROW(h.Init("https://127.0.0.1:1"), std::invalid_argument);
}

TEST(PlHttp, PostSendsTheTargetUnchangedAndKeepsTheFirstServer) {
  fakes::FakeCatalogue first("127.0.0.1", testing::testPort(kCheckPort));
  // A second address lets the request counts tell which server was used: after the second Init the
  // post must still reach the first one.
  fakes::FakeCatalogue second("127.0.0.2", testing::testPort(kCheckPort));
  first.serveVersionCheck("flag=2&file=list.zip&version=5");
  LogCapture log;
  CPlHttp h;
  shorten(h);
  ASSERT_TRUE(h.Init(hostPort(first)));
  EXPECT_TRUE(log.has("error http client init ok"));
  EXPECT_TRUE(h.Init("127.0.0.2:" + std::to_string(second.port())));
  h.headers["Connection"] = "close";
  h.headers["Content-type"] = kForm;
  const std::string url = first.baseUrl() + "/login/checkVersion";
  std::string response;
  int error = -1;
  // 9 is the length of "version=0"; the body is passed as pointer and length.
  ASSERT_TRUE(h.Post(url, "version=0", 9, kForm, response, error));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(response, "flag=2&file=list.zip&version=5");
  ASSERT_EQ(first.requestCount(), 1u);
  EXPECT_EQ(second.requestCount(), 0u);
  auto r = first.requests()[0];
  // The request line carries the whole absolute URL, not just its path, because Post hands the
  // target on as given.
  EXPECT_EQ(r.target, url);
  EXPECT_EQ(r.body, "version=0");
  EXPECT_EQ(r.headerCount("Content-Type"), 2u);  // the header map's and the argument's
}

TEST(PlHttp, PostFailuresGiveStatusTextOrLibraryError) {
  fakes::FakeCatalogue fake("127.0.0.1", testing::testPort(kCheckPort));
  fake.route("/empty500", textResponse(500, ""));
  fake.route("/body404", textResponse(404, "no such page"));
  LogCapture log;
  CPlHttp h;
  shorten(h);
  ASSERT_TRUE(h.Init(hostPort(fake)));
  std::string response;
  int error = -1;
  EXPECT_FALSE(h.Post(fake.baseUrl() + "/empty500", "", 0, kForm, response, error));
  // The exchange itself succeeded, so the error is 0 although Post returned false; callers need
  // the return value to notice a bad status.
  EXPECT_EQ(error, 0);
  EXPECT_EQ(response, "Internal Server Error");
  EXPECT_TRUE(log.has("error post http data failed,return status = 500"));
  EXPECT_FALSE(h.Post(fake.baseUrl() + "/body404", "", 0, kForm, response, error));
  // A body takes precedence over the reason phrase, which is used only for the empty reply above.
  EXPECT_EQ(response, "no such page");

  h.Release();
  EXPECT_FALSE(h.initialised);
  EXPECT_FALSE(h.Post(fake.baseUrl() + "/empty500", "", 0, kForm, response, error));
  // Release puts the object back into the state without a client, so Post reports 1 again and not
  // a connection error.
  EXPECT_EQ(error, 1);

  // Taken from a server that is gone by the time of the post, so the connection is refused.
  uint16_t closedPort;
  {
    fakes::FakeCatalogue probe;
    closedPort = probe.port();
  }
  CPlHttp down;
  shorten(down);
  ASSERT_TRUE(down.Init("http://127.0.0.1:" + std::to_string(closedPort)));
  EXPECT_FALSE(down.Post("/x", "", 0, kForm, response, error));
  EXPECT_EQ(error, 2);  // Connection
  EXPECT_TRUE(log.has("error post http data failed,connect is invalid"));
}

TEST(PlHttp, DownloadReadsWholeBodiesOverPlainHttpOnly) {
  fakes::FakeCatalogue fake("127.0.0.1", testing::testPort(kDownloadPort));
  const std::string archive(300000, '\x5a');
  // Neither route announces a length: this body ends with the connection, the next one with its
  // last chunk.
  fake.route("/xml/list.zip", textResponse(200, archive, BodyMode::CloseDelimited));
  fake.route("/xml/chunked.zip", textResponse(200, archive, BodyMode::Chunked));
  LogCapture log;
  CPlHttp h;
  shorten(h);
  const std::string port = std::to_string(fake.port());
  std::string out;

  EXPECT_TRUE(h.Download(fake.baseUrl() + "/xml/list.zip?version=5", out));
  EXPECT_EQ(out, archive);
  EXPECT_TRUE(h.Download(fake.baseUrl() + "/xml/chunked.zip", out));
  // `out` still held 300000 bytes from the call before, so equality also shows that Download
  // replaces the content and does not append.
  EXPECT_EQ(out, archive);
  // An https URL is fetched in plain HTTP from the URL's port.
  EXPECT_TRUE(h.Download("https://127.0.0.1:" + port + "/xml/list.zip", out));
  EXPECT_EQ(out.size(), archive.size());

  const std::string missing = fake.baseUrl() + "/xml/gone.zip";
  EXPECT_FALSE(h.Download(missing, out));
  EXPECT_TRUE(log.has("info down load game data list finish, url = " + missing + ", status = 404"));

  // Counted beforehand to prove that an invalid URL is turned down before any request goes out.
  const size_t before = fake.requestCount();
  EXPECT_FALSE(h.Download("not a url", out));
  EXPECT_TRUE(log.has("error download file err,invalid url。url=not a url"));
  EXPECT_EQ(fake.requestCount(), before);

  auto reqs = fake.requests();
  // Guards the indexing below. Requests pile up over the whole test, so the first entry belongs to
  // the first Download, whose query must have been sent.
  ASSERT_GE(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/xml/list.zip?version=5");
}
