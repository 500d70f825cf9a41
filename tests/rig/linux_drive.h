#pragma once

// A temporary Linux directory for tests of DOS files: created empty for the
// test, removed with all it holds at the end, and wired as drive C of the
// test machine through DOOR_DRIVE_C.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl.h"
#include "rig/rig.h"

class LinuxDrive {
 public:
  // tag names the directory, so a left-over one says which test made it.
  explicit LinuxDrive(std::string_view tag);
  ~LinuxDrive();
  LinuxDrive(const LinuxDrive&) = delete;
  LinuxDrive& operator=(const LinuxDrive&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // Machine options with this directory as drive C; the test adds the rest.
  RigOptions Options() const;
  // A file's bytes, by a path below the root (or an absolute one).
  void Write(const std::filesystem::path& path, std::string_view bytes) const;
  std::string Read(const std::filesystem::path& path) const;

 private:
  std::filesystem::path root_;
};

// A small tmpfs mounted on a new directory, for tests of a full disk, and
// unmounted at the end. Mounting needs root: mounted() says whether it
// worked, whyNot() why not, for the test's skip message.
class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& where, std::string_view size = "64k");
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& whyNot() const { return whyNot_; }
  // Fills every free byte with a file of its own, so that the next write
  // that needs a new page of the disk fails.
  void Fill() const;

 private:
  std::filesystem::path where_;
  bool mounted_ = false;
  std::string whyNot_;
};

// The names of a directory's entries, sorted: what a test expects to find
// there, and nothing left beside it.
std::vector<std::string> Entries(const std::filesystem::path& directory);

// Runs an operation that must end in a run-time error stop and gives the
// stop's code; a failure and -1 when it returned or ended by Halt.
template <typename Operation>
int RunErrorCode(Operation operation) {
  try {
    operation();
  } catch (const ProgramExit& exit) {
    EXPECT_TRUE(exit.runError);
    return exit.code;
  }
  ADD_FAILURE() << "the operation did not stop";
  return -1;
}
