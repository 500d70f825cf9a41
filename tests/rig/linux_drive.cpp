/*
 * Provides host directories that stand in for DOS drives, and a tiny tmpfs on which a test can run
 * out of space. A LinuxDrive owns its temporary tree and reaches the machine through Options,
 * while a SmallDisk owns a mount and records in whyNot_ why it has none. When the small disk sits
 * inside a drive's tree, it must be destroyed first, since a mount point in use can't be removed.
 */
#include "rig/linux_drive.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

LinuxDrive::LinuxDrive(std::string_view tag) {
  std::string pattern = "/tmp/rumours-" + std::string(tag) + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("no temporary directory for " + pattern);
  }
  root_ = pattern;
}

LinuxDrive::~LinuxDrive() {
  std::error_code ignored;
  // The error code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(root_, ignored);
}

RigOptions LinuxDrive::Options() const {
  RigOptions options;
  options.environment = {{"DOOR_DRIVE_C", root_.string()}};
  return options;
}

void LinuxDrive::Write(const fs::path& path, std::string_view bytes) const {
  std::ofstream(root_ / path, std::ios::binary) << bytes;
}

std::string LinuxDrive::Read(const fs::path& path) const {
  std::ifstream in(root_ / path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Entries(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives entries in no set order, so sorting makes the list comparable.
  std::sort(names.begin(), names.end());
  return names;
}

SmallDisk::SmallDisk(const fs::path& where, std::string_view size) : where_(where) {
  std::error_code error;
  fs::create_directories(where_, error);
  if (error) {
    whyNot_ = "no directory for the small disk: " + error.message();
    return;
  }
  if (::geteuid() != 0) {
    whyNot_ = "mounting a small tmpfs needs root";
    return;
  }
  std::string options = "size=" + std::string(size);
  if (::mount("tmpfs", where_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    whyNot_ = std::string("mounting a small tmpfs failed: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

SmallDisk::~SmallDisk() {
  // MNT_DETACH lets the unmount go through even while a file on the disk is still open.
  if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
}

void SmallDisk::Fill() const {
  int fd = ::open((where_ / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("no filler file on the small disk");
  // Large pieces first, then single bytes for the last partly used page.
  char block[4096] = {};
  // A full disk shows as a short count or -1, and either ends the loop.
  while (::write(fd, block, sizeof block) == static_cast<ssize_t>(sizeof block)) {
  }
  while (::write(fd, block, 1) == 1) {
  }
  ::close(fd);
}
