#pragma once

// The run-time library's program-wide state on the virtual PC: the exit
// chain, the heap of conventional memory, the pseudo-random generator and the
// open mode of record files. The free functions of rtl.h act on the current
// machine's Runtime.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "platform/rtl.h"

struct MachineConfig;

class Runtime {
 public:
  explicit Runtime(const MachineConfig& config);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The exit chain's front routine.
  ExitRoutine exitProc() const { return exitProc_; }
  void SetExitProc(ExitRoutine routine) { exitProc_ = routine; }
  // Runs the chain: takes the front routine off and calls it until the
  // front is empty, so each routine runs once, newest first, and one that a
  // routine installs runs too.
  void RunExitChain();

  // The heap. Blocks are taken first fit in 8-byte units; freed blocks join
  // their free neighbours.
  void* Alloc(std::uint16_t sizeBytes);
  // Gives back a block taken by Alloc with the same size; a pointer that is
  // not such a block is run-time error 204.
  void Free(void* block, std::uint16_t sizeBytes);
  std::uint32_t MemAvail() const;
  std::uint32_t MaxAvail() const;

  std::uint32_t randSeed() const { return randSeed_; }
  void SetRandSeed(std::uint32_t seed) { randSeed_ = seed; }
  std::uint32_t randomSalt() const { return randomSalt_; }
  std::uint16_t NextRandom(std::uint16_t range);

  std::uint8_t fileAccessMode() const { return fileAccessMode_; }
  void SetFileAccessMode(std::uint8_t mode) { fileAccessMode_ = mode; }

  // True the first time it is asked in a run: the text files tell the sysop
  // once that a disk keeps no locks, not at every line they append.
  bool FirstNoLockNotice() { return !std::exchange(noLockNoticeGiven_, true); }

 private:
  ExitRoutine exitProc_ = nullptr;
  // The heap's memory comes from calloc, which takes a block this large
  // straight from the kernel's zero pages: memory the program never allocates
  // from is never touched.
  struct FreeDeleter {
    void operator()(std::uint8_t* block) const;
  };
  std::unique_ptr<std::uint8_t[], FreeDeleter> heap_;
  std::size_t heapSize_ = 0;
  std::map<std::size_t, std::size_t> freeBlocks_;  // offset -> size, both in bytes
  std::uint32_t randSeed_ = 0;
  std::uint32_t randomSalt_ = 0;
  std::uint8_t fileAccessMode_ = 2;
  bool noLockNoticeGiven_ = false;
};
