// The watch over the BBS directory: a directory that goes away and comes
// back, and a look that hangs, each told through the descriptor.

#include "bbs/store/share_watch.h"

#include <poll.h>

#include <atomic>
#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "bbs/scratch_dir.h"

namespace {

using doorhost_test::ScratchDir;
using namespace std::chrono_literals;

// Waits (at most 30 s) for the watch to say something, then what it says.
bool NextWord(ShareWatch& watch) {
  pollfd wait{watch.fd(), POLLIN, 0};
  EXPECT_EQ(poll(&wait, 1, 30000), 1) << "the watch said nothing";
  watch.Drain();
  return watch.Reachable();
}

TEST(ShareWatch, ADirectoryThatGoesAwayAndComesBack) {
  ScratchDir scratch;
  std::filesystem::path dir = scratch.path() / "bbs";
  std::filesystem::create_directory(dir);
  ShareWatch watch(dir, 10ms, 5s);
  EXPECT_TRUE(watch.Reachable());
  std::filesystem::rename(dir, scratch.path() / "gone");
  EXPECT_FALSE(NextWord(watch));
  std::filesystem::rename(scratch.path() / "gone", dir);
  EXPECT_TRUE(NextWord(watch));
}

// A look that never answers counts as no after the limit, without holding
// up anyone who asks meanwhile; when it answers at last, the share is back.
TEST(ShareWatch, ALookThatHangsIsANoUntilItAnswers) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> looks{0};
  ShareWatch watch(
      [released, &looks] {
        if (looks++ == 1) released.wait();
        return true;
      },
      10ms, 50ms);
  EXPECT_FALSE(NextWord(watch));
  EXPECT_EQ(looks.load(), 2);  // no second look while the first hangs
  release.set_value();
  EXPECT_TRUE(NextWord(watch));
}

}  // namespace
