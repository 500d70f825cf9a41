// The WebSocket's origin rule, and what the page is filled in with.

#include <gtest/gtest.h>

#include "bbs/transports/web_transport.h"

namespace {

TEST(WebOrigin, OnlyThePagesOwnOriginMayOpenTheSocket) {
  struct Case {
    const char* origin;
    const char* host;
    bool same;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080", "127.0.0.1:8080", true},
      {"https://BBS.example.org", "bbs.example.org", true},
      {"http://127.0.0.1:8081", "127.0.0.1:8080", false},
      {"http://evil.example", "127.0.0.1:8080", false},
      {"http://127.0.0.1:8080.evil.example", "127.0.0.1:8080", false},
      {"file://127.0.0.1:8080", "127.0.0.1:8080", false},
      {"null", "127.0.0.1:8080", false},
      {"", "127.0.0.1:8080", false},
      {"http://127.0.0.1:8080", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameOrigin(c.origin, c.host), c.same) << c.origin << " for " << c.host;
  }
}

// The page splits a paste below the cap it is given, so the cap in it must
// be the host's own.
TEST(WebSite, ThePageCarriesTheNameAndTheMessageCapAndHasItsIcon) {
  if (!XtermBuiltIn()) GTEST_SKIP() << "built without xterm.js";
  WebSettings settings;
  settings.bbsName = "Dee's <BBS>";
  settings.maxMessageBytes = 1234;
  WebSite site;
  std::string error;
  ASSERT_TRUE(site.Load(settings, error)) << error;
  const WebSite::File* page = site.Find("/");
  ASSERT_NE(page, nullptr);
  EXPECT_NE(page->body.find("<title>Dee's &lt;BBS&gt;</title>"), std::string::npos);
  EXPECT_NE(page->body.find("data-max-message=\"1234\""), std::string::npos);
  EXPECT_EQ(page->body.find("{{"), std::string::npos);
  for (const char* icon : {"/favicon.svg", "/favicon.ico"}) {
    const WebSite::File* file = site.Find(icon);
    ASSERT_NE(file, nullptr) << icon;
    EXPECT_EQ(file->contentType, "image/svg+xml") << icon;
    EXPECT_EQ(file->body.rfind("<svg", 0), 0u) << icon;
  }
}

}  // namespace
