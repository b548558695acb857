/*
 * Checks splitUrl with a table of URLs and their expected parts, then the buffer test of UrlParts
 * at its exact limits. Accepted and rejected URLs share the table.
 */
#include <gtest/gtest.h>

#include "kestrix/common/http/url_parts.h"

using kestrix::splitUrl;

TEST(UrlParts, SplitsWhatBothHttpClientsSend) {
  struct Case {
    const char* url;
    int error;
    const char* host;
    uint16_t port;
    const char* path;
    bool secure;
  } cases[] = {
      {"http://h.example:9099/login/checkVersion", 0, "h.example", 9099, "/login/checkVersion", false},
      {"HTTPS://h.example/xml/list.zip?version=5#top", 0, "h.example", 443, "/xml/list.zip?version=5", true},
      {"http://user:pw@10.0.0.1", 0, "10.0.0.1", 80, "/", false},
      {"http://h?x=1", 0, "h", 80, "/?x=1", false},
      {"http://[::1]:8080/a", 0, "[::1]", 8080, "/a", false},
      {"h.example/login", kestrix::kUrlInvalid, "", 0, "", false},
      {"http://:80/x", kestrix::kUrlInvalid, "", 0, "", false},
      {"http://h:0/", kestrix::kUrlInvalid, "", 0, "", false},
      {"http://h:65536/", kestrix::kUrlInvalid, "", 0, "", false},
      {"http://h:8a/", kestrix::kUrlInvalid, "", 0, "", false},
      {"ftp://h/x", kestrix::kUrlUnrecognizedScheme, "", 0, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto p = splitUrl(c.url);
    EXPECT_EQ(p.error, c.error);
    // The remaining columns of a rejected URL are only fillers; the parts have no agreed value
    // after an error.
    if (c.error) continue;
    EXPECT_EQ(p.host, c.host);
    EXPECT_EQ(p.port, c.port);
    EXPECT_EQ(p.path, c.path);
    EXPECT_EQ(p.secure(), c.secure);
  }
  // "/" stands in for a missing path; callers that need one named can tell.
  EXPECT_FALSE(splitUrl("http://user:pw@10.0.0.1").pathGiven);
  // A query alone counts as a given path, although the "/" before it was added.
  EXPECT_TRUE(splitUrl("http://h?x=1").pathGiven);
  EXPECT_TRUE(splitUrl("http://h/").pathGiven);
}

TEST(UrlParts, FitsCountsTheTerminatingNul) {
  // Both parts are 259 characters long, the path with its slash, so each fills a 260-character
  // buffer together with the NUL. One character more must fail, and so must a capacity of 259.
  const std::string host259(259, 'h'), path259 = "/" + std::string(258, 'p');
  EXPECT_TRUE(splitUrl("http://" + host259 + path259).fits());
  EXPECT_FALSE(splitUrl("http://" + host259 + "h/").fits());
  EXPECT_FALSE(splitUrl("http://h" + path259 + "p").fits());
  EXPECT_FALSE(splitUrl("http://" + host259 + "/").fits(259, 260));
  EXPECT_FALSE(splitUrl("http://h" + path259).fits(260, 259));
}
