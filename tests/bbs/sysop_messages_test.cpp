// serve's messages on standard error: the journal's level prefix only when
// standard error is the stream JOURNAL_STREAM names, and each message in one
// write.

#include "bbs/store/sysop_messages.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// Standard error replaced by a packet socket for the test's length, so that
// every write arrives as a packet of its own; JOURNAL_STREAM as the case sets it.
class SysopMessages : public testing::Test {
 protected:
  void SetUp() override {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream != nullptr) savedStream_ = stream;
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends_), 0);
    savedErr_ = dup(STDERR_FILENO);
    ASSERT_GE(savedErr_, 0);
    ASSERT_EQ(dup2(ends_[0], STDERR_FILENO), STDERR_FILENO);
  }
  void TearDown() override {
    dup2(savedErr_, STDERR_FILENO);
    close(savedErr_);
    close(ends_[0]);
    close(ends_[1]);
    if (savedStream_) {
      setenv("JOURNAL_STREAM", savedStream_->c_str(), 1);
    } else {
      unsetenv("JOURNAL_STREAM");
    }
  }

  // "DEVICE:INODE" of the socket that is standard error now.
  std::string StderrStream() {
    struct stat info {};
    EXPECT_EQ(fstat(STDERR_FILENO, &info), 0);
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  }

  // Every write that reached the socket, one element each.
  std::vector<std::string> Writes() {
    std::vector<std::string> writes;
    char packet[4096];
    for (;;) {
      ssize_t n = recv(ends_[1], packet, sizeof packet, MSG_DONTWAIT);
      if (n <= 0) return writes;
      writes.emplace_back(packet, static_cast<std::size_t>(n));
    }
  }

 private:
  int ends_[2] = {-1, -1};
  int savedErr_ = -1;
  std::optional<std::string> savedStream_;
};

TEST_F(SysopMessages, PrefixOnlyWhenStandardErrorIsTheJournal) {
  struct Case {
    const char* name;
    std::optional<std::string> stream;
    const char* expected;
  };
  std::string self = StderrStream();
  std::string device = self.substr(0, self.find(':'));
  std::string otherInode =
      device + ":" + std::to_string(std::stoull(self.substr(self.find(':') + 1)) + 1);
  const Case cases[] = {
      {"the journal", self, "<3>doorhost serve: cannot open the log\n"},
      {"unset", std::nullopt, "doorhost serve: cannot open the log\n"},
      {"another stream", otherInode, "doorhost serve: cannot open the log\n"},
      {"malformed", "journal", "doorhost serve: cannot open the log\n"},
      {"trailing junk", self + "x", "doorhost serve: cannot open the log\n"},
  };
  for (const Case& c : cases) {
    if (c.stream) {
      setenv("JOURNAL_STREAM", c.stream->c_str(), 1);
    } else {
      unsetenv("JOURNAL_STREAM");
    }
    TellSysop(SysopLevel::kError, "doorhost serve: cannot open the log");
    EXPECT_EQ(Writes(), std::vector<std::string>{c.expected}) << c.name;
  }
}

// A message of several lines is still one write, and the journal finds its
// level on each line.
TEST_F(SysopMessages, EveryLineOfAMessageCarriesTheLevel) {
  setenv("JOURNAL_STREAM", StderrStream().c_str(), 1);
  TellSysop(SysopLevel::kWarning, "node 2 skipped:\nnot a regular file\n");
  TellSysop(SysopLevel::kNotice, "doorhost serve: listening");
  EXPECT_EQ(Writes(), (std::vector<std::string>{"<4>node 2 skipped:\n<4>not a regular file\n",
                                                "<5>doorhost serve: listening\n"}));
  unsetenv("JOURNAL_STREAM");
  TellSysop(SysopLevel::kWarning, "a\nb");
  EXPECT_EQ(Writes(), std::vector<std::string>{"a\nb\n"});
}

}  // namespace
