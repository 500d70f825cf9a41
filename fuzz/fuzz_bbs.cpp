/*
 * Keeps a scratch directory and at most one machine for a fuzz target. The directory lasts as long
 * as the object, while Start replaces the machine. Both records must be written before Start,
 * since the start-up it runs looks for them under the drive C: it maps to that directory.
 */
#include "fuzz_bbs.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "door/lifecycle/startup_sequence.h"

namespace {

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  // Truncation matters because a shorter record must not keep the tail of a longer one.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

FuzzBbs::FuzzBbs() {
  std::string pattern = (std::filesystem::temp_directory_path() / "rumours-fuzzXXXXXX").string();
  // mkdtemp fills in the X's in place, so pattern then holds the real name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary directory");
  dir_ = pattern;
  std::filesystem::create_directories(dir_ / "NODE");
  std::filesystem::create_directories(dir_ / "CAP");
}

FuzzBbs::~FuzzBbs() {
  // Members are destroyed only after this body, so without the reset the machine would outlive its
  // directory.
  machine_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

HostNodeConfig FuzzBbs::DefaultConfig() {
  HostNodeConfig config;
  config.SetDropFileDir("C:\\NODE");
  config.SetCaptureDir("C:\\CAP");
  config.ComPortNumber() = 1;
  config.ComIrq() = 4;
  config.StatusFg() = 0x0F;
  config.StatusBg() = 0x01;
  config.StatusPagedFg() = 0x0E;
  return config;
}

DropFileRecord FuzzBbs::DefaultDrop() {
  DropFileRecord drop;
  drop.SetUserName("ALICE CALLER");
  drop.SetTimeLeftSeconds(3600);
  drop.SetGraphics("ANS");
  drop.SetBaudRate(38400);
  drop.PageLength() = 23;
  drop.StatusLineOn() = 1;
  return drop;
}

void FuzzBbs::WriteConfig(std::string_view bytes) {
  WriteFile(dir_ / "CONFIG.1", bytes);
}

void FuzzBbs::WriteDrop(std::string_view bytes) {
  WriteFile(dir_ / "NODE" / "KVDOOR.1", bytes);
}

void FuzzBbs::Tidy() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "CAP", ignored))
    std::filesystem::remove_all(entry.path(), ignored);
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "NODE", ignored)) {
    if (entry.path().filename() != "KVDOOR.1") std::filesystem::remove_all(entry.path(), ignored);
  }
}

std::optional<ProgramExit> FuzzBbs::Start() {
  // make_unique builds the new machine before the assignment frees the old one, so without this
  // reset two would briefly coexist.
  machine_.reset();
  RigOptions options;
  options.commandLine = {"1", "menu"};
  options.environment = {{"TORVIK", "C:\\"}, {"DOOR_DRIVE_C", dir_.string()}};
  options.hooks = &hooks_;
  // Room for the port's rings and little else: a smaller heap is quicker to
  // build for every input.
  options.heapBytes = 64 * 1024;
  hooks_.text.clear();
  machine_ = std::make_unique<ProgramMachine>(std::move(options));
  return RunCatching(DoorLayersStartup);
}
