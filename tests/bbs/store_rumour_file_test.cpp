// The rumour file's rewrite waits for its lock only so long, then fails as
// any other I/O error does, and leaves the file as it was.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bbs/scratch_dir.h"
#include "bbs/store/rumour_file_store.h"

namespace {

using doorhost_test::ScratchDir;

namespace fs = std::filesystem;

std::string Contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool DeleteFirst(RumourFileText& file, std::string&) {
  file.lines.erase(file.lines.begin());
  return true;
}

TEST(StoreRumourFile, ALockHeldPastTheWaitFailsAndChangesNothing) {
  ScratchDir dir;
  fs::path file = dir.path() / "vornhald.dat";
  std::ofstream(file, std::ios::binary) << "one\r\ntwo\r\n";
  // A save that never ends: the write lock held on another open of the file.
  int holder = open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &lock), 0);

  std::string error;
  auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(RewriteRumourFile(file, DeleteFirst, error, std::chrono::milliseconds(300)));
  auto waited = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(error, file.string() +
                       " is still locked after 0.3 s (a caller saving a rumour, or another "
                       "command changing it); nothing was changed");
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::seconds(10));
  EXPECT_EQ(Contents(file), "one\r\ntwo\r\n");

  // Once the save is over the same change goes through.
  close(holder);
  error.clear();
  EXPECT_TRUE(RewriteRumourFile(file, DeleteFirst, error, std::chrono::milliseconds(300))) << error;
  EXPECT_EQ(Contents(file), "two\r\n");
}

}  // namespace
