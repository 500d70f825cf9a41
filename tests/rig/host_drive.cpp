/*
 * Gives a test its own directory under /tmp, offers it to the machine as drive C, and deletes the
 * tree with the object.
 */
#include "rig/host_drive.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

HostDrive::HostDrive(std::string_view tag) {
  std::string pattern = "/tmp/rumours-" + std::string(tag) + "-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so root_ is taken from pattern only
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("no temporary directory for " + pattern);
  }
  root_ = pattern;
}

HostDrive::~HostDrive() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

RigOptions HostDrive::Options() const {
  RigOptions options;
  options.environment = {{"DOOR_DRIVE_C", root_.string()}};
  return options;
}

void HostDrive::Write(const fs::path& path, std::string_view bytes) const {
  std::ofstream(root_ / path, std::ios::binary) << bytes;
}

std::string HostDrive::Read(const fs::path& path) const {
  std::ifstream in(root_ / path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
