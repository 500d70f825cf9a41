// The bridge's telnet translation, and the WebSocket's origin rule.

#include "bbs/transports/telnet_bridge.h"

#include <gtest/gtest.h>

#include "bbs/transports/web_transport.h"

namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int value : values) out += static_cast<char>(value);
  return out;
}

TEST(TelnetBridge, KeysAndSizesReachTheSessionAsTelnet) {
  TelnetBridge bridge;
  EXPECT_EQ(TelnetBridge::FromCaller("a\xFF"
                                     "b"),
            "a\xFF\xFF"
            "b");
  // 255 columns: the FFh inside the subnegotiation is doubled.
  EXPECT_EQ(bridge.WindowSize(255, 25), Bytes({255, 250, 31, 0, 255, 255, 0, 25, 255, 240}));
  EXPECT_EQ(bridge.WindowSize(255, 25), "") << "an unchanged size is not sent again";
  EXPECT_EQ(bridge.WindowSize(0, 70000), Bytes({255, 250, 31, 0, 1, 255, 255, 255, 255, 255, 240}));
}

TEST(TelnetBridge, SessionDataPassesAndItsRequestsAreAnsweredNotShown) {
  TelnetBridge bridge;
  std::string offer = bridge.Offer();
  std::string toCaller, toSession;
  // The session's offer, then text with CR LF split across two reads,
  // CR NUL, a doubled FFh and a subnegotiation.
  bridge.FromSession(Bytes({255, 251, 1, 255, 251, 3, 255, 253, 31}) + "one\r", toCaller,
                     toSession);
  bridge.FromSession("\ntwo\r" + Bytes({0}) + "x" + Bytes({255, 255, 255, 250, 24, 1, 255, 240}),
                     toCaller, toSession);
  EXPECT_EQ(toCaller, "one\r\ntwo\rx\xFF");
  // ECHO and SGA were asked for in the offer already, so their WILL gets no
  // answer; DO NAWS brings the size once one is known.
  EXPECT_EQ(toSession, "");
  TelnetBridge late;
  late.WindowSize(80, 25);
  late.FromSession(Bytes({255, 253, 31}), toCaller, toSession);
  EXPECT_EQ(toSession, Bytes({255, 251, 31, 255, 250, 31, 0, 80, 0, 25, 255, 240}));
  EXPECT_NE(offer.find(Bytes({255, 253, 1})), std::string::npos) << "asks the session to echo";
}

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

}  // namespace
