// doorhost check-share on a local directory, which keeps all the board
// needs, and the mistakes in naming the directories.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbs/commands/commands.h"
#include "bbs/scratch_dir.h"

namespace {

using doorhost_test::ScratchDir;

int CheckShare(std::vector<std::string> words) {
  words.insert(words.begin(), "check-share");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  return CheckShareCommand(static_cast<int>(argv.size()), argv.data());
}

TEST(CheckShare, ALocalDirectoryHoldsAndMistakesAreUsageErrors) {
  ScratchDir dir;
  ScratchDir elsewhere;
  const std::string path = dir.path().string();
  EXPECT_EQ(CheckShare({path}), 0);
  // The same directory by another name is a second opener.
  EXPECT_EQ(CheckShare({path, "--other", path + "/."}), 0);
  EXPECT_EQ(CheckShare({path, "--other", elsewhere.path().string()}), 2);
  EXPECT_EQ(CheckShare({path + "/missing"}), 2);
  EXPECT_EQ(CheckShare({}), 2);
  EXPECT_EQ(CheckShare({"--help"}), 0);
  // The checks leave nothing behind.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
