// The WebSocket's origin rule, whose word on the browser's address is
// believed, and what the page is filled in with.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbs/transports/web_transport.h"

namespace {

TEST(WebOrigin, OriginsAreNormalisedAndWhatIsNoOriginIsRefused) {
  struct Case {
    const char* text;
    const char* origin;  // nullptr: refused
  };
  const Case cases[] = {
      {"http://bbs.example.org:8080", "http://bbs.example.org:8080"},
      {"HTTPS://BBS.Example.ORG", "https://bbs.example.org"},
      {"http://bbs.example.org:80", "http://bbs.example.org"},
      {"https://bbs.example.org:443", "https://bbs.example.org"},
      {"https://bbs.example.org:80", "https://bbs.example.org:80"},
      {"http://bbs.example.org:08080", "http://bbs.example.org:8080"},
      {"http://bbs.example.org/", "http://bbs.example.org"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://[0:0::1]:8080", "http://[::1]:8080"},
      {"http://[2001:DB8::1]", "http://[2001:db8::1]"},
      {"null", nullptr},
      {"", nullptr},
      {"bbs.example.org:8080", nullptr},
      {"ws://bbs.example.org", nullptr},
      {"file://bbs.example.org", nullptr},
      {"http://", nullptr},
      {"http://:8080", nullptr},
      {"http://bbs.example.org:", nullptr},
      {"http://bbs.example.org:0", nullptr},
      {"http://bbs.example.org:65536", nullptr},
      {"http://bbs.example.org:80a", nullptr},
      {"http://bbs.example.org/rumours", nullptr},
      {"http://bbs.example.org?x", nullptr},
      {"http://dee@bbs.example.org", nullptr},
      {"http://bbs example.org", nullptr},
      {"http://[::1", nullptr},
      {"http://[bbs]:8080", nullptr},
      {"http://[::1]8080", nullptr},
  };
  for (const Case& c : cases) {
    std::string origin, problem;
    const bool ok = NormaliseOrigin(c.text, origin, problem);
    EXPECT_EQ(ok, c.origin != nullptr) << c.text << ": " << problem;
    if (ok && c.origin != nullptr) {
      EXPECT_EQ(origin, c.origin) << c.text;
    } else if (!ok) {
      EXPECT_FALSE(problem.empty()) << c.text;
    }
  }
}

// Another site's page, or one whose name was pointed at this host's
// address, sends its own name as Origin (and as Host): only the page's own
// names at its port open the socket.
TEST(WebOrigin, OnlyThePagesOwnOriginsMayOpenTheSocket) {
  struct Case {
    const char* listenHost;
    const char* local;
    const char* origin;
    bool allowed;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1", "http://127.0.0.1:8080", true},
      {"127.0.0.1", "127.0.0.1", "http://LOCALHOST:8080", true},
      {"127.0.0.1", "127.0.0.1", "http://[::1]:8080", true},
      {"127.0.0.1", "127.0.0.1", "http://evil.example", false},
      {"127.0.0.1", "127.0.0.1", "http://evil.example:8080", false},
      {"127.0.0.1", "127.0.0.1", "http://127.0.0.1:8081", false},
      {"127.0.0.1", "127.0.0.1", "http://127.0.0.1", false},
      {"127.0.0.1", "127.0.0.1", "https://127.0.0.1:8080", false},
      {"127.0.0.1", "127.0.0.1", "http://127.0.0.1:8080.evil.example", false},
      {"127.0.0.1", "127.0.0.1", "null", false},
      {"127.0.0.1", "127.0.0.1", "", false},
      // A name to listen on is a name browsers use.
      {"bbs.lan", "192.168.1.5", "http://bbs.lan:8080", true},
      {"bbs.lan", "192.168.1.5", "http://192.168.1.5:8080", true},
      // Every address is no name: the address the browser reached is.
      {"0.0.0.0", "192.168.1.5", "http://0.0.0.0:8080", false},
      {"0.0.0.0", "192.168.1.5", "http://192.168.1.5:8080", true},
      {"0.0.0.0", "192.168.1.5", "http://192.168.1.6:8080", false},
      {"::", "::ffff:192.168.1.5", "http://192.168.1.5:8080", true},
      {"::", "fd00::5", "http://[fd00::5]:8080", true},
      {"::", "fd00::5", "http://[::]:8080", false},
      {"0.0.0.0", "127.0.0.1", "http://localhost:8080", true},
      // The public names given, as a proxy in front serves them.
      {"127.0.0.1", "127.0.0.1", "https://bbs.example.org", true},
      {"127.0.0.1", "127.0.0.1", "http://bbs.example.org:8080", true},
      {"127.0.0.1", "127.0.0.1", "http://bbs.example.org", false},
      {"127.0.0.1", "127.0.0.1", "https://www.bbs.example.org", false},
  };
  for (const Case& c : cases) {
    WebSettings settings;
    settings.listenHost = c.listenHost;
    settings.origins = {"https://bbs.example.org", "http://bbs.example.org:8080"};
    const std::vector<std::string> origins = PageOrigins(settings, c.local, 8080);
    EXPECT_EQ(OriginAllowed(c.origin, origins), c.allowed)
        << c.origin << " listening on " << c.listenHost << ", reached at " << c.local;
  }
}

TEST(WebOrigin, AnOriginGivenThatIsNoneStopsTheSiteLoadingWithOneLine) {
  WebSettings settings;
  settings.origins = {"https://BBS.example.org:443/", "bbs.example.org:8080"};
  WebSite site;
  std::string error;
  EXPECT_FALSE(site.Load(settings, error));
  EXPECT_NE(error.find("\"bbs.example.org:8080\""), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;

  if (!XtermBuiltIn()) GTEST_SKIP() << "built without xterm.js";
  settings.origins.pop_back();
  ASSERT_TRUE(site.Load(settings, error)) << error;
  EXPECT_EQ(site.settings().origins, std::vector<std::string>{"https://bbs.example.org"});
}

// X-Forwarded-For is any client's to write; only a proxy named as trusted
// is believed, and then only for the entries that trusted proxies added.
TEST(WebForwardedFor, OnlyTrustedProxiesNameTheBrowser) {
  AddressPrefix loopback, inside;
  std::string problem;
  ASSERT_TRUE(ParseAddressPrefix("127.0.0.1", loopback, problem)) << problem;
  ASSERT_TRUE(ParseAddressPrefix("10.0.0.0/8", inside, problem)) << problem;
  const std::vector<AddressPrefix> none;
  const std::vector<AddressPrefix> trusted = {loopback, inside};
  struct Case {
    const char* peer;
    const char* forwardedFor;
    bool withProxies;
    const char* browser;
  };
  const Case cases[] = {
      {"127.0.0.1", "203.0.113.9", false, "127.0.0.1"},
      {"::1", "203.0.113.9", false, "::1"},
      {"127.0.0.1", "203.0.113.9", true, "203.0.113.9"},
      {"::ffff:127.0.0.1", "203.0.113.9", true, "203.0.113.9"},
      {"192.0.2.1", "203.0.113.9", true, "192.0.2.1"},
      {"127.0.0.1", "", true, "127.0.0.1"},
      // The caller wrote the first entry, the proxy added the last.
      {"127.0.0.1", "198.51.100.1, 203.0.113.9", true, "203.0.113.9"},
      // Two proxies of ours: the walk goes on past the inner one.
      {"127.0.0.1", "198.51.100.1, 203.0.113.9 , 10.1.2.3", true, "203.0.113.9"},
      {"127.0.0.1", "10.1.2.3, 10.4.5.6", true, "10.1.2.3"},
      {"127.0.0.1", "2001:db8::9", true, "2001:db8::9"},
      // What is not an address names no one.
      {"127.0.0.1", "evil.example", true, "127.0.0.1"},
      {"127.0.0.1", "203.0.113.9, 10.1.2.3, junk", true, "127.0.0.1"},
      {"127.0.0.1", "203.0.113.9, junk, 10.1.2.3", true, "10.1.2.3"},
      {"127.0.0.1", "203.0.113.9:5555", true, "127.0.0.1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BrowserAddress(c.peer, c.forwardedFor, c.withProxies ? trusted : none), c.browser)
        << c.peer << " with " << c.forwardedFor << (c.withProxies ? " (proxies)" : "");
  }
}

// The page splits a paste below the cap it is given, so the cap in it must
// be the host's own. Its script and style are files of their own, so that
// the page's security policy can refuse everything inline.
TEST(WebSite, ThePageCarriesTheNameAndTheMessageCapAndHasItsFiles) {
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
  EXPECT_EQ(page->body.find("<script>"), std::string::npos);
  EXPECT_EQ(page->body.find("<style"), std::string::npos);
  EXPECT_EQ(page->body.find(" style="), std::string::npos);
  for (const char* icon : {"/favicon.svg", "/favicon.ico"}) {
    const WebSite::File* file = site.Find(icon);
    ASSERT_NE(file, nullptr) << icon;
    EXPECT_EQ(file->contentType, "image/svg+xml") << icon;
    EXPECT_EQ(file->body.rfind("<svg", 0), 0u) << icon;
  }
  const WebSite::File* script = site.Find("/page.js");
  const WebSite::File* style = site.Find("/page.css");
  ASSERT_NE(script, nullptr);
  ASSERT_NE(style, nullptr);
  EXPECT_NE(script->body.find("new WebSocket("), std::string::npos);
  EXPECT_NE(style->body.find("#terminal"), std::string::npos);
}

}  // namespace
