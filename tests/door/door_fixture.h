#pragma once

// A fixture for door-layer tests: a temporary BBS directory with the node's
// CONFIG.n and KVDOOR.n written from records the test fills, TORVIK and the
// command line set, a fresh test machine with the program freshly loaded on
// it (ProgramMachine), and the door's start-up run on it with its end caught.
// Helpers read the drop file and other files back.
//
// Typical use: change config, drop, rig or nodeName in the test (or in a
// derived fixture's SetUp), then call Start(); it returns true when the
// session is open. RunCatching runs a piece of the door and returns how the
// program ended when it ended it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "comm/serial.h"
#include "door/lifecycle/startup_sequence.h"
#include "door/state/door_session.h"
#include "formats/node_records.h"
#include "platform/rtl.h"
#include "rig/program_machine.h"
#include "rig/rig.h"

// What the caller receives for one character erased on both screens: the
// BS, space, BS of the erase, each BS expanded on the port side.
inline const std::string kErase = "\b \b \b \b";

// How often part occurs in text.
inline std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class DoorFixture : public ::testing::Test {
 protected:
  DoorFixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "doorXXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "no temporary directory";
    bbsDir = pattern;
    std::filesystem::create_directories(bbsDir / "node");
    std::filesystem::create_directories(bbsDir / "cap");

    config.SetDropFileDir(Text((bbsDir / "node").string()));
    config.SetCaptureDir(CountedString<121>((bbsDir / "cap").string()));
    config.ComPortNumber() = 1;
    config.ComIrq() = 4;

    drop.SetUserName("ALICE CALLER");
    drop.SetTimeLeftSeconds(3600);
    drop.SetGraphics("ANS");
    drop.SetBaudRate(38400);
    drop.PageLength() = 23;

    torvik = bbsDir.string();
    rig.commandLine = {"1", "prompt"};
  }

  ~DoorFixture() override {
    testMachine.reset();
    std::error_code ignored;
    std::filesystem::remove_all(bbsDir, ignored);
  }

  // The files the start-up reads, for the node number in `nodeName` (the
  // decimal name, which need not be the command line's form of it).
  std::filesystem::path ConfigPath() const { return bbsDir / ("CONFIG." + nodeName); }
  std::filesystem::path DropPath() const { return bbsDir / "node" / ("KVDOOR." + nodeName); }
  std::filesystem::path CapturePath() const {
    return bbsDir / "cap" / ("KVCAP" + nodeName + ".CAP");
  }

  // Writes the records (unless switched off), builds the machine and runs the
  // layers' start-up. True when the session is open; otherwise startupExit
  // holds how the program ended.
  bool Start() {
    BuildMachine();
    return RunStartup();
  }

  // The two halves of Start, for a test that sets the machine up (the clock,
  // say) before the start-up runs.
  void BuildMachine() {
    if (writeConfig) WriteBytes(ConfigPath(), config.bytes, HostNodeConfig::kSize);
    if (writeDrop) WriteBytes(DropPath(), drop.bytes, DropFileRecord::kSize);
    if (setTorvik) rig.environment.emplace_back("TORVIK", torvik);
    testMachine = std::make_unique<ProgramMachine>(rig);
  }
  bool RunStartup() {
    startupExit = RunCatching(DoorLayersStartup);
    return !startupExit.has_value();
  }

  // Everything the caller has been sent since the last call: the port's
  // output ring is drained to the line first.
  std::string CallerBytes() {
    if (doorSession.port != nullptr) DrainOutput(doorSession.port, 100);
    return line().TakeOutput();
  }

  // Runs part of the door: nothing when it returns, the end when it ended the
  // program.
  static std::optional<ProgramExit> RunCatching(const std::function<void()>& body) {
    try {
      body();
    } catch (const ProgramExit& end) {
      return end;
    }
    return std::nullopt;
  }

  TestMachine& tm() { return *testMachine; }
  ScriptedLine& line() { return testMachine->line(1); }

  DropFileRecord ReadDropFile() const {
    DropFileRecord record;
    std::string bytes = ReadBytes(DropPath());
    EXPECT_EQ(bytes.size(), DropFileRecord::kSize);
    std::memcpy(record.bytes, bytes.data(), std::min(bytes.size(), DropFileRecord::kSize));
    return record;
  }

  static std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  static void WriteBytes(const std::filesystem::path& path, const void* bytes, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  }

  std::filesystem::path bbsDir;
  HostNodeConfig config;
  DropFileRecord drop;
  RigOptions rig;
  std::string torvik;
  std::string nodeName = "1";
  bool setTorvik = true;
  bool writeConfig = true;
  bool writeDrop = true;
  std::unique_ptr<ProgramMachine> testMachine;
  std::optional<ProgramExit> startupExit;
};
