#pragma once

// The DOS of the virtual PC: the handle table, the mapping of DOS names to
// Linux paths, the command line and the environment. The free functions of
// dos.h act on the current machine's Dos; this class holds the state behind
// them. Open files are closed when the Dos is destroyed.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos_linux_calls.h"

struct MachineConfig;
class OutsideHooks;

class Dos {
 public:
  explicit Dos(const MachineConfig& config);
  ~Dos();
  Dos(const Dos&) = delete;
  Dos& operator=(const Dos&) = delete;

  // The services behind dos.h; each returns 0 or a DOS error code.
  std::uint16_t Open(const char* name, std::uint8_t mode, std::uint16_t& handle);
  std::uint16_t Create(const char* name, std::uint8_t attributes, std::uint16_t& handle);
  std::uint16_t Read(std::uint16_t handle, void* buffer, std::uint16_t count,
                     std::uint16_t& actual);
  std::uint16_t Write(std::uint16_t handle, const void* buffer, std::uint16_t count,
                      std::uint16_t& actual);
  std::uint16_t Seek(std::uint16_t handle, std::int32_t offset, std::uint8_t origin,
                     std::uint32_t& position);
  std::uint16_t Close(std::uint16_t handle);
  std::uint16_t Commit(std::uint16_t handle);
  std::uint16_t GetAttributes(const char* name, std::uint8_t& attributes);
  std::uint16_t Delete(const char* name);
  std::uint16_t Rename(const char* from, const char* to);
  std::uint16_t CreateReplacement(const char* name, std::uint16_t& handle);
  std::uint16_t LockFile(std::uint16_t handle);
  std::uint16_t UnlockFile(std::uint16_t handle);
  std::uint16_t LinuxPath(const char* name, std::string& linuxPath) const;

  // Opens an existing file for reading and writing with every write going to
  // the end of the file in one step, whatever other programs appended
  // meanwhile. The open itself asks for it (O_APPEND), so that a network file
  // system's client sends each write as an append to the file's real end,
  // not to the size it last saw. The run-time library's Append uses it so
  // that lines from several nodes never overlap. Errors as Open's; a name
  // that is a symbolic link gives 5, as appending is writing.
  std::uint16_t OpenForAppend(const char* name, std::uint16_t& handle);

  // The Linux opens and locks this Dos makes; a test may put other calls in.
  dos_host::LinuxCalls& linuxCalls() { return calls_; }
  // How long LockFile tries for a lock that another process holds:
  // DOOR_LOCK_SECONDS from the environment; a test may set it.
  std::chrono::milliseconds& lockWait() { return lockWait_; }

  const std::vector<std::string>& commandLine() const { return commandLine_; }
  // The value of an environment variable (names compare case-insensitively,
  // as DOS keeps them upper case), or empty.
  std::string Env(std::string_view name) const;

  // How many files the program may hold open at once, the three standard
  // handles included.
  static constexpr std::size_t kMaxHandles = 20;

 private:
  enum class Slot : std::uint8_t { kFree, kStandard, kFile };
  // How a handle from CreateReplacement reaches its file.
  enum class Replacement : std::uint8_t {
    kNone,     // an ordinary handle
    kNewFile,  // writes a new file that the close renames over the old one
    kInPlace,  // writes the old file itself; the close cuts it
  };
  struct OpenFile {
    Slot slot = Slot::kFree;
    int fd = -1;
    std::uint8_t access = 0;   // bits 0-2 of the open mode
    std::string path;          // the Linux path it was opened by, for LockFile
    bool throughLink = false;  // opened through a symbolic link: reads only
    Replacement replacement = Replacement::kNone;
    std::string newPath;         // kNewFile: the new file, removed unless committed
    bool spoiled = false;        // a write failed: the close discards the replacement
    std::uint64_t endBytes = 0;  // kInPlace: the end of what was written, where the close cuts
  };

  // Resolves a DOS name to a Linux path. A missing last component keeps the
  // spelling it was given and leaves exists false; a missing directory on
  // the way is error 3.
  std::uint16_t Resolve(const char* name, std::string& linuxPath, bool& exists) const;
  // Puts the file in a free slot; with none it is closed (a replacement's new
  // file removed) and the result is 4.
  std::uint16_t NewHandle(OpenFile file, std::uint16_t& handle);
  // The rest of a replacement, in dos_replacement.cpp. Writes of a
  // replacement: to its new file, or over the old file, each all or nothing.
  std::uint16_t WriteReplacement(OpenFile& file, const std::uint8_t* bytes, std::uint16_t count,
                                 std::uint16_t& actual);
  std::uint16_t WriteInPlace(OpenFile& file, const std::uint8_t* bytes, std::uint16_t count,
                             std::uint16_t& actual);
  // Turns a replacement into a rewrite of the old file in place, giving up
  // its new file; false when the old file is no plain file it may write.
  bool SwitchToInPlace(OpenFile& file);
  // Ends a replacement: commits and renames a new file, or cuts one written
  // in place; a spoiled one is undone. Closes the descriptor either way.
  std::uint16_t FinishReplacement(OpenFile& file);
  OpenFile* Find(std::uint16_t handle);
  // Open with the Linux flags to add to those of the access code.
  std::uint16_t OpenWithFlags(const char* name, std::uint8_t mode, int extraFlags,
                              std::uint16_t& handle);

  std::vector<std::string> commandLine_;
  std::vector<std::pair<std::string, std::string>> environment_;
  OutsideHooks* hooks_ = nullptr;
  std::vector<OpenFile> handles_;  // index = handle; 0-2 are the standard handles
  dos_host::LinuxCalls calls_ = dos_host::RealLinuxCalls();
  std::chrono::milliseconds lockWait_{std::chrono::seconds(dos_host::kDefaultLockSeconds)};
};
