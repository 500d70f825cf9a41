// The SSH host key: made once in the BBS directory, kept after that, and a
// key file that others can read refused.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "bbs/transports/ssh_transport.h"

namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives each test a new directory in the role of the BBS directory and removes it afterwards, so
// no key is carried from one test to the next.
class SshHostKey : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/ssh-host-key-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// An empty first path asks for the key kept in dir_. The first call has to create it and print its
// fingerprint to stderr; the second must find it, stay silent and leave its bytes alone.
TEST_F(SshHostKey, IsMadeOnceWithItsFingerprintAndKeptAfterThat) {
  fs::path key;
  std::string error;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(PrepareSshHostKey({}, dir_, key, error)) << error;
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(key, dir_ / kSshHostKeyName);
  struct stat info {};
  ASSERT_EQ(stat(key.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::string fingerprint = SshHostKeyFingerprint(key);
  // rfind from position 0 can match only at the start, so this is a prefix test.
  ASSERT_EQ(fingerprint.rfind("SHA256:", 0), 0u) << fingerprint;
  EXPECT_NE(said.find(fingerprint), std::string::npos) << said;
  EXPECT_NE(Read(key).find("OPENSSH PRIVATE KEY"), std::string::npos);

  std::string before = Read(key);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(PrepareSshHostKey({}, dir_, key, error)) << error;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(Read(key), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
      << "no temporary file is left";
}

TEST_F(SshHostKey, AGivenKeyMustBeReadableByItsOwnerOnlyAndAKey) {
  fs::path made;
  std::string error;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(PrepareSshHostKey({}, dir_, made, error)) << error;
  testing::internal::GetCapturedStderr();

  fs::path loose = dir_ / "loose_key";
  // This is a copy of a good key, so only its mode can be the cause of the refusal.
  fs::copy_file(made, loose);
  chmod(loose.c_str(), 0644);
  fs::path garbage = dir_ / "not_a_key";
  std::ofstream(garbage) << "hello\n";
  chmod(garbage.c_str(), 0600);

  struct Case {
    fs::path file;
    const char* says;
  };
  for (const Case& c : {Case{loose, "readable by others"}, Case{garbage, "not a private key"},
                        Case{dir_ / "missing", "No such file"}}) {
    fs::path key;
    // Cleared so that text left by the previous case can't satisfy the checks below.
    error.clear();
    EXPECT_FALSE(PrepareSshHostKey(c.file, dir_, key, error)) << c.file;
    EXPECT_NE(error.find(c.file.string()), std::string::npos) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  fs::path key;
  // A given key is used where it lies: the directory named here doesn't exist, and the call must
  // still succeed.
  EXPECT_TRUE(PrepareSshHostKey(made, "/nonexistent", key, error)) << error;
  EXPECT_EQ(key, made);
}

}  // namespace
