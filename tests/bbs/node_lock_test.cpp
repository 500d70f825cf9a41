// Node locks: the lowest free node, never two holders, a lock that dies
// with its process, and the holder's process and host read back.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "bbs/scratch_dir.h"
#include "bbs/settings/option_parsers.h"
#include "bbs/store/node_lock.h"

namespace {

using doorhost_test::ScratchDir;

// Three nodes are handed out until none is left: a takes 1, b takes 2, c takes 1 again once a lets
// go, d takes 3 and e finds nothing.
TEST(NodeLocks, LowestFreeNodeAndNeverTwoHolders) {
  ScratchDir dir;
  std::string error;
  NodeLock a, b, c;
  ASSERT_TRUE(NodeLock::Lowest(dir.path(), 1, 3, a, error));
  ASSERT_TRUE(NodeLock::Lowest(dir.path(), 1, 3, b, error));
  EXPECT_EQ(a.node(), 1);
  EXPECT_EQ(b.node(), 2);

  // Locks are per open file, so a second open in this process is refused too.
  pid_t holder = 0;
  NodeLock again;
  EXPECT_FALSE(NodeLock::TryNode(dir.path(), 1, again, holder, error));
  // A node held by someone else is a plain refusal: the text stays empty and the holder's process
  // id, here our own, says who has it.
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(holder, getpid());

  // Node 2 stays held, so the free nodes are now 1 and 3, and the search must hand out 1.
  a.Release();
  ASSERT_TRUE(NodeLock::Lowest(dir.path(), 1, 3, c, error));
  EXPECT_EQ(c.node(), 1);
  NodeLock d, e;
  EXPECT_TRUE(NodeLock::AnyFree(dir.path(), 1, 3));
  ASSERT_TRUE(NodeLock::Lowest(dir.path(), 1, 3, d, error));
  EXPECT_EQ(d.node(), 3);
  EXPECT_FALSE(NodeLock::AnyFree(dir.path(), 1, 3));
  EXPECT_FALSE(NodeLock::Lowest(dir.path(), 1, 3, e, error));
  // A full range also returns false with no text, which lets a caller tell "all taken" from a lock
  // that could not be tried.
  EXPECT_TRUE(error.empty());
}

TEST(NodeLocks, AskingWhetherANodeIsFreeTakesNone) {
  ScratchDir dir;
  ASSERT_TRUE(NodeLock::AnyFree(dir.path(), 1, 1));
  // The question left the node to the next caller who takes it.
  NodeLock lock;
  pid_t holder = 0;
  std::string error;
  EXPECT_TRUE(NodeLock::TryNode(dir.path(), 1, lock, holder, error)) << error;
  EXPECT_FALSE(NodeLock::AnyFree(dir.path(), 1, 1));
}

TEST(NodeLocks, ALockDiesWithItsProcess) {
  ScratchDir dir;
  // The child reports through this pipe once it has tried the lock. Without that wait the parent
  // could reach node 5 first and the test would fail by chance.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    NodeLock lock;
    pid_t holder = 0;
    std::string error;
    bool took = NodeLock::TryNode(dir.path(), 5, lock, holder, error);
    char byte = took ? 1 : 0;
    [[maybe_unused]] ssize_t n = write(ready[1], &byte, 1);
    // The child must stay alive and keep its lock while the parent is refused; it sits here until
    // it is killed.
    pause();
    // Leaves without running destructors or the rest of the test program in the child, which holds
    // a copy of the parent's state.
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 1);

  NodeLock lock;
  pid_t holder = 0;
  std::string error;
  EXPECT_FALSE(NodeLock::TryNode(dir.path(), 5, lock, holder, error));
  EXPECT_EQ(holder, child);

  kill(child, SIGKILL);
  // kill only sends the signal. Waiting for the child makes sure that it has ended, and its open
  // files with it, before the node is tried again.
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(NodeLock::TryNode(dir.path(), 5, lock, holder, error)) << error;
  close(ready[0]);
  close(ready[1]);
}

TEST(NodeLocks, TheLockFileNamesTheHoldersHost) {
  ScratchDir dir;
  NodeLock lock;
  NodeHolder holder;
  std::string error;
  ASSERT_TRUE(NodeLock::TryNode(dir.path(), 2, lock, holder, error)) << error;
  std::ifstream file(NodeLock::LockPath(dir.path(), 2));
  std::string text;
  std::getline(file, text);
  // The first line has the form process id, "@", host name; the refused second try below reads
  // both parts back into the holder.
  EXPECT_EQ(text, std::to_string(getpid()) + "@" + ThisHostName());

  NodeLock again;
  EXPECT_FALSE(NodeLock::TryNode(dir.path(), 2, again, holder, error));
  EXPECT_EQ(holder.pid, getpid());
  EXPECT_EQ(holder.host, ThisHostName());
  EXPECT_EQ(holder.Describe(), "process " + std::to_string(getpid()) + " on " + ThisHostName());
}

// A line end after the text is optional, and a bare number leaves the host empty. When the process
// id is not a positive number that fits, the whole text is dropped: "12x@bbs-b" gives neither 12
// nor the host, and the twenty nines overflow to the same empty holder.
TEST(NodeLocks, HolderTextFromThisAndOlderHosts) {
  struct Case {
    const char* text;
    pid_t pid;
    const char* host;
    const char* described;
  } cases[] = {
      {"4242@bbs-b\n", 4242, "bbs-b", "process 4242 on bbs-b"},
      {"4242@bbs-b", 4242, "bbs-b", "process 4242 on bbs-b"},
      // A file from a host that wrote the bare process id.
      {"4242\n", 4242, "", "process 4242"},
      {"17\r\n", 17, "", "process 17"},
      {"", 0, "", ""},
      {"\n", 0, "", ""},
      {"abc@bbs-b\n", 0, "", ""},
      {"12x@bbs-b", 0, "", ""},
      {"-5@bbs-b", 0, "", ""},
      {"0@bbs-b", 0, "", ""},
      {"99999999999999999999@bbs-b", 0, "", ""},
  };
  for (const Case& c : cases) {
    NodeHolder holder = ParseNodeHolder(c.text);
    EXPECT_EQ(holder.pid, c.pid) << c.text;
    EXPECT_EQ(holder.host, c.host) << c.text;
    EXPECT_EQ(holder.Describe(), c.described) << c.text;
  }
}

}  // namespace
