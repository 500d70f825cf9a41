// The watch over the BBS directory: a directory that goes away and comes
// back, and a look that hangs, each told through the descriptor.

#include "bbs/store/share_watch.h"

#include <poll.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "bbs/scratch_dir.h"

namespace {

using doorhost_test::ScratchDir;
using namespace std::chrono_literals;

// Waits (at most 30 s) for the watch to say something, then what it says.
int LineCount(const std::filesystem::path& file) {
  std::ifstream in(file);
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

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
// The look runs in the watcher's process: it counts itself in a file and
// waits for one.
TEST(ShareWatch, ALookThatHangsIsANoUntilItAnswers) {
  ScratchDir scratch;
  const std::filesystem::path looks = scratch.path() / "looks";
  const std::filesystem::path release = scratch.path() / "release";
  ShareWatch watch(
      [looks, release] {
        std::ofstream(looks, std::ios::app) << "look\n";
        if (LineCount(looks) == 2) {
          while (!std::filesystem::exists(release)) std::this_thread::sleep_for(5ms);
        }
        return true;
      },
      10ms, 50ms);
  EXPECT_FALSE(NextWord(watch));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(LineCount(looks), 2);  // no second look while the first hangs
  std::ofstream(release) << "go\n";
  EXPECT_TRUE(NextWord(watch));
}

}  // namespace
