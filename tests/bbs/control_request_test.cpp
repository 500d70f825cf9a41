/*
 * Checks how a line of JSON becomes a ControlRequest, and how the state of a call is written, read
 * back and believed. A request is either taken apart into verb, node and message or refused with a
 * text that says why. A CallState is written to a file for its node in a scratch directory, and
 * ReadNodeCall gives it back only while the node's lock is held by the process that the file
 * names. The last test depends on that order: state first, then the lock, then the same file under
 * another pid.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "bbs/settings/option_parsers.h"
#include "bbs/store/call_state.h"
#include "bbs/store/node_lock.h"
#include "bbs/transports/control_socket.h"
#include "scratch_dir.h"

namespace {

using doorhost_test::ScratchDir;

TEST(ControlRequest, TakesTheThreeRequestsAndNamesWhatIsWrong) {
  struct Case {
    const char* line;
    const char* error;  // empty: taken
  } cases[] = {
      {R"({"request":"who"})", ""},
      {R"({"request":"reload","extra":1})", ""},
      {R"({"request":"kick","node":255,"message":"Bye, Ünal"})", ""},
      {"who", "not JSON"},
      {R"({"request":"who"} trailing)", "not JSON"},
      {R"("who")", "not a JSON object"},
      {R"({})", "no request"},
      {R"({"request":null})", "not a string"},
      {R"({"request":"whois"})", "unknown request \"whois\""},
      {R"({"request":"kick","node":1.5})", "not a whole number"},
      {R"({"request":"kick","node":256})", "no node 256"},
      {R"({"request":"kick","node":1,"message":"a\u0007b"})", "control characters"},
  };
  for (const Case& c : cases) {
    ControlRequest request;
    std::string error;
    bool taken = ParseControlRequest(c.line, request, error);
    // An empty expected error means that the line has to be taken; any other text has to be part
    // of the reason given.
    EXPECT_EQ(taken, c.error[0] == '\0') << c.line << ": " << error;
    if (!taken) {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.line << ": " << error;
    }
  }
  ControlRequest kick;
  std::string error;
  ASSERT_TRUE(ParseControlRequest(R"({"request":"kick","node":7,"message":"Ünal"})", kick, error));
  EXPECT_EQ(kick.verb, ControlVerb::kKick);
  EXPECT_EQ(kick.node, 7);
  EXPECT_EQ(kick.message, "Ünal");
}

TEST(CallState, ReadsBackWhatItWroteAndCountsTheTimeDown) {
  ScratchDir dir;
  CallState state;
  state.node = 3;
  state.name = "Ann Ünal";
  state.via = "ssh";
  state.peer = "203.0.113.5";
  state.host = "alpha";
  state.pid = 1234;
  state.since = 1000;
  state.stage = CallStage::kHostMenu;
  state.secondsLeft = 600;
  state.secondsLeftAt = 2000;
  state.lastInput = 1900;
  std::string error;
  const std::filesystem::path path = NodeCallStatePath(dir.path(), 3);
  ASSERT_TRUE(WriteCallState(path, state, error)) << error;
  CallState back;
  ASSERT_TRUE(ParseCallState(CallStateText(state), back, error)) << error;
  // Comparing the two texts covers each field that the text carries, without naming them one by
  // one.
  EXPECT_EQ(CallStateText(back), CallStateText(state));
  // 600 seconds were left at 2000. At 2100 a hundred of them have passed, which leaves 500; at
  // 9000 the sum would be below zero and is held at 0.
  EXPECT_EQ(back.SecondsLeftAt(2100), 500);
  EXPECT_EQ(back.SecondsLeftAt(9000), 0);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1900);  // the caller's last input
  // A node number alone is not enough: a state that lacks the other fields is refused.
  EXPECT_FALSE(ParseCallState(R"({"node":1})", back, error));
}

TEST(CallState, ShowsANodesCallOnlyWhileItsHolderHoldsTheLock) {
  ScratchDir dir;
  CallState state;
  state.node = 2;
  // This process takes the node's lock itself further down, so its own pid and host name are what
  // the holder's will be.
  state.pid = getpid();
  state.host = ThisHostName();
  state.lastInput = std::time(nullptr);
  std::string error;
  ASSERT_TRUE(WriteCallState(NodeCallStatePath(dir.path(), 2), state, error)) << error;
  // No lock held: what a host that died left.
  EXPECT_FALSE(ReadNodeCall(dir.path(), 2));
  NodeLock lock;
  NodeHolder holder;
  ASSERT_TRUE(NodeLock::TryNode(dir.path(), 2, lock, holder, error)) << error;
  ASSERT_TRUE(ReadNodeCall(dir.path(), 2));
  EXPECT_EQ(ReadBoardCalls(dir.path(), dir.path() / "run", {}).size(), 1u);
  // A file from an earlier holder of the node.
  state.pid = getpid() + 1;
  // The lock is still held here, so only the changed pid can be what makes ReadNodeCall give
  // nothing.
  ASSERT_TRUE(WriteCallState(NodeCallStatePath(dir.path(), 2), state, error)) << error;
  EXPECT_FALSE(ReadNodeCall(dir.path(), 2));
  lock.Release();
}

}  // namespace
