// The host BBS's node records through the door's start-up: a configuration
// or drop file of any length and content either opens a working session or
// ends the program cleanly (a start-up message, a run-time error stop),
// never a crash or a read outside a record. A session that opens is then
// used and shut down, and the drop file it writes back is one whole record.
//
// Input: one byte of switches, then the fuzzed file.
//   bit 0: the drop file is fuzzed (else the configuration); the other file
//          is a sound record.
//   bit 1: the rest is a list of patches (a two-byte offset, a byte) applied
//          to a sound record, which keeps the record's length; otherwise the
//          rest is the whole file.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "door/interaction/at_codes.h"
#include "door/lifecycle/door_shutdown.h"
#include "door/state/door_session.h"
#include "fuzz_bbs.h"

namespace {

std::string_view Bytes(const std::uint8_t* bytes, std::size_t size) {
  return std::string_view(reinterpret_cast<const char*>(bytes), size);
}

std::string Patched(std::string record, const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i + 3 <= size; i += 3) {
    std::size_t offset = (data[i] | (data[i + 1] << 8)) % record.size();
    record[offset] = static_cast<char>(data[i + 2]);
  }
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FuzzBbs* bbs = new FuzzBbs();
  if (size < 1) return 0;
  bool fuzzDrop = (data[0] & 1) != 0;
  bool patch = (data[0] & 2) != 0;
  const std::uint8_t* rest = data + 1;
  std::size_t restSize = size - 1;

  HostNodeConfig config = FuzzBbs::DefaultConfig();
  DropFileRecord drop = FuzzBbs::DefaultDrop();
  std::string configBytes(Bytes(config.bytes, sizeof config.bytes));
  std::string dropBytes(Bytes(drop.bytes, sizeof drop.bytes));
  std::string& fuzzed = fuzzDrop ? dropBytes : configBytes;
  fuzzed = patch ? Patched(fuzzed, rest, restSize) : std::string(Bytes(rest, restSize));

  bbs->Tidy();
  bbs->WriteConfig(configBytes);
  bbs->WriteDrop(dropBytes);

  std::optional<ProgramExit> end = bbs->Start();
  if (!end.has_value()) {
    end = RunCatching([] {
      DoorWriteLine(Text("@X1EWelcome back, @X0F") + doorSession.dropRecord.UserName());
      DoorShutdown();
    });
    bool chosenEnd = !end.has_value() || (end->code == 0 && !end->runError);
    std::error_code error;
    std::uintmax_t written = std::filesystem::file_size(bbs->dir() / "NODE" / "KVDOOR.1", error);
    if (chosenEnd && (error || written != DropFileRecord::kSize)) std::abort();
  }
  // Every end is a chosen one (code 0) or a run-time error stop.
  if (end.has_value() && end->code != 0 && !end->runError) std::abort();
  bbs->Stop();
  return 0;
}
