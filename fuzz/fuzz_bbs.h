#pragma once

// A small BBS for the fuzz targets: a private directory standing for drive
// C: with the node's configuration and drop file, and a test machine on which
// the door's start-up runs. The records name their directories by drive
// letter, so a seed record works wherever the directory happens to be.
//
// Everything here survives from one input to the next; a target that ends
// the session (a pause that times out, a carrier loss) starts a new one.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "formats/node_records.h"
#include "platform/rtl.h"
#include "rig/program_machine.h"
#include "rig/rig.h"

// Keeps the program's end messages (standard error of the virtual PC) off
// the fuzzer's own output.
struct QuietHooks : OutsideHooks {
  void ReportEndText(const std::string& text) override { this->text += text; }
  std::string text;
};

class FuzzBbs {
 public:
  FuzzBbs();
  ~FuzzBbs();

  // A configuration whose drop file and capture directories are on drive C:
  // and whose port is COM1, and a drop file for an ANSI caller with an hour.
  static HostNodeConfig DefaultConfig();
  static DropFileRecord DefaultDrop();

  // Writes the two files exactly as given (any length).
  void WriteConfig(std::string_view bytes);
  void WriteDrop(std::string_view bytes);
  // Removes the capture file and whatever the shutdown left in the node
  // directory, so files do not grow from one input to the next.
  void Tidy();

  // Builds a fresh machine with node 1 on the command line, loads the
  // program afresh on it and runs the layers' start-up. Empty when the
  // session is open; otherwise how the program ended.
  std::optional<ProgramExit> Start();
  // The machine of the last Start.
  TestMachine& tm() { return *machine_; }
  ScriptedLine& line() { return machine_->line(1); }
  // Drops the machine.
  void Stop() { machine_.reset(); }

  const std::filesystem::path& dir() const { return dir_; }
  // What the program wrote to standard error, newest run only.
  const std::string& endText() const { return hooks_.text; }

 private:
  std::filesystem::path dir_;
  QuietHooks hooks_;
  std::unique_ptr<ProgramMachine> machine_;
};

// Runs a piece of the door; the end when it ended the program.
template <typename Body>
std::optional<ProgramExit> RunCatching(Body&& body) {
  try {
    body();
  } catch (const ProgramExit& end) {
    return end;
  }
  return std::nullopt;
}

// Turns the input into at most `count` counted texts: each starts with a
// length byte, the rest of the input is its characters (the last one may be
// cut short by the end of the input).
template <typename Visit>
void ForEachText(const std::uint8_t* data, std::size_t size, Visit&& visit) {
  std::size_t at = 0;
  while (at < size) {
    std::size_t length = data[at++];
    length = std::min(length, size - at);
    visit(std::string_view(reinterpret_cast<const char*>(data + at), length));
    at += length;
  }
}
